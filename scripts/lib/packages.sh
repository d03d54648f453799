# Installs the Debian packages that are missing (with apt-get, when run as root).
# Usage: ensure_packages pkg...
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "Installing ${missing[*]}..."
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Packages needed to build the program: toml++ reads the bridge file.
build_packages=(g++ make cmake libtomlplusplus-dev)
# Packages needed to build and run velmorantide-stats: CLI11 for its command line, Boost.Math,
# Eigen and NLopt for the statistics, gnuplot and a font for its plots.
stats_packages=(libcli11-dev libboost-dev libeigen3-dev libnlopt-dev gnuplot-nox fonts-dejavu-core)
# Packages needed to build and run the distributed program velmorantide-mpi (Open MPI).
mpi_packages=(libopenmpi-dev openmpi-bin)
# Packages needed to build and run the test suite and the benchmarks; R and its evd package
# check the statistics tool's fits, Chromium opens its report.
test_packages=(g++ make cmake libtomlplusplus-dev libgtest-dev libgmock-dev libbenchmark-dev
    r-base-core r-cran-evd chromium "${stats_packages[@]}" "${mpi_packages[@]}")
# Packages needed to build and run the libFuzzer targets (clang++ and its fuzzer runtime, and
# toml++ for the program they link).
fuzz_packages=(clang libclang-rt-14-dev cmake make libtomlplusplus-dev)
