#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// A table of cells addressed by three integer indices that grows on demand.
/// Cells are held by value; copying a table copies every cell.
template <typename Cell>
class EventTable {
public:
    EventTable() = default;
    EventTable(const EventTable&) = default;
    EventTable(EventTable&&) noexcept = default;
    EventTable& operator=(const EventTable&) = default;
    EventTable& operator=(EventTable&&) noexcept = default;
    virtual ~EventTable() = default;

    /// True when (i, j, k) addresses a cell of the table.
    bool contains(std::int32_t i, std::int32_t j, std::int32_t k) const {
        return i - indexBase >= 0 && i - indexBase < size1 && j - indexBase >= 0 &&
               j - indexBase < size2 && k - indexBase >= 0 && k - indexBase < size3;
    }

    /// Makes (i, j, k) lie inside the table; existing cells keep their values and new cells
    /// are default cells. Indices below indexBase address no cell and are not grown for.
    void grow(std::int32_t i, std::int32_t j, std::int32_t k) {
        if (i - indexBase >= size1) {
            size1 = i - indexBase + 1;
            cells.resize(
                static_cast<std::size_t>(size1),
                std::vector<std::vector<Cell>>(static_cast<std::size_t>(size2),
                                               std::vector<Cell>(static_cast<std::size_t>(size3))));
        }
        if (j - indexBase >= size2) {
            size2 = j - indexBase + 1;
            for (auto& plane : cells) {
                plane.resize(static_cast<std::size_t>(size2),
                             std::vector<Cell>(static_cast<std::size_t>(size3)));
            }
        }
        if (k - indexBase >= size3) {
            size3 = k - indexBase + 1;
            for (auto& plane : cells) {
                for (auto& row : plane) {
                    row.resize(static_cast<std::size_t>(size3));
                }
            }
        }
    }

    /// The cell (i, j, k), growing the table first when it does not contain it.
    /// Indices below indexBase are a caller error: they yield a detached default cell.
    Cell& cell(std::int32_t i, std::int32_t j, std::int32_t k) {
        if (!contains(i, j, k)) {
            // An index below indexBase can never be grown for; the table is left as it is.
            if (i < indexBase || j < indexBase || k < indexBase) {
                outside_ = Cell();
                return outside_;
            }
            grow(i, j, k);
        }
        return cells[static_cast<std::size_t>(i - indexBase)][static_cast<std::size_t>(
            j - indexBase)][static_cast<std::size_t>(k - indexBase)];
    }

    /// The cell (i, j, k), which the table must contain (see contains).
    Cell& at(std::int32_t i, std::int32_t j, std::int32_t k) {
        return cells[static_cast<std::size_t>(i - indexBase)][static_cast<std::size_t>(
            j - indexBase)][static_cast<std::size_t>(k - indexBase)];
    }

    /// The cell (i, j, k) when the table contains it, otherwise nullptr; never grows.
    const Cell* find(std::int32_t i, std::int32_t j, std::int32_t k) const {
        if (!contains(i, j, k)) {
            return nullptr;
        }
        return &cells[static_cast<std::size_t>(i - indexBase)][static_cast<std::size_t>(
            j - indexBase)][static_cast<std::size_t>(k - indexBase)];
    }

    /// Sets the extents to exactly s1, s2, s3, every cell the default cell.
    void resize(std::int32_t s1, std::int32_t s2, std::int32_t s3) {
        size1 = s1 > 0 ? s1 : 0;
        size2 = s2 > 0 ? s2 : 0;
        size3 = s3 > 0 ? s3 : 0;
        cells.assign(
            static_cast<std::size_t>(size1),
            std::vector<std::vector<Cell>>(static_cast<std::size_t>(size2),
                                           std::vector<Cell>(static_cast<std::size_t>(size3))));
    }

    std::int32_t size1 = 0;
    std::int32_t size2 = 0;
    std::int32_t size3 = 0;
    std::int32_t indexBase = 0;
    std::vector<std::vector<std::vector<Cell>>> cells;

private:
    Cell outside_{};
};
