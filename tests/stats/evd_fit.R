# Fits a sample with R's evd package, for the check of velmorantide-stats against it.
#   Rscript evd_fit.R SAMPLE-FILE gev|gumbel|gpd
# SAMPLE-FILE holds one value a line (for gpd the excesses over a threshold of 0). Prints the
# maximum-likelihood estimates (location, scale, and shape for gev; scale and shape for gpd) on
# the first line and their standard errors on the second, in %.17g.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(evd))
x <- scan(args[1], quiet = TRUE)
# optim's default relative tolerance stops short of the maximum: a tight one, and enough
# iterations to reach it.
control <- list(reltol = 1e-15, maxit = 20000)
fit <- switch(args[2],
    gumbel = fgev(x, shape = 0, control = control),
    gev = fgev(x, control = control),
    # fpot's default BFGS with numerical gradients stops short even so; its simplex does not.
    gpd = fpot(x, threshold = 0, method = "Nelder-Mead", control = control))
if (fit$convergence != "successful") stop("fgev did not converge: ", fit$convergence)
cat(sprintf("%.17g", fit$estimate), "\n")
cat(sprintf("%.17g", fit$std.err), "\n")
