// The benchmarks' tables: figures over repeated runs (median and spread) and
// Markdown tables of them, as bench/run prints them and README quotes them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace appgen::bench {

inline std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A figure over several runs: median, and the spread.
struct Spread {
    std::vector<double> values;
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty()) return 0;
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double Min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    // "median (min-max)", or "-" with no runs.
    std::string Text(int decimals) const {
        if (values.empty()) return "-";
        return Fixed(Median(), decimals) + " (" + Fixed(Min(), decimals) + "-" + Fixed(Max(), decimals) + ")";
    }
};

// A table in Markdown: the first row is the header; the first column and the
// last `left` columns are aligned left, the rest right.
inline void PrintTable(const std::vector<std::vector<std::string>>& rows, std::size_t left) {
    if (rows.empty()) return;
    const std::size_t n = rows[0].size();
    std::vector<std::size_t> w(n, 0);
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < n && i < r.size(); ++i) w[i] = std::max(w[i], r[i].size());
    }
    auto print = [&](const std::vector<std::string>& r) {
        std::printf("|");
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& f = i < r.size() ? r[i] : std::string();
            const bool to_left = i == 0 || i + left >= n;
            std::printf(" %*s%s%*s |", to_left ? 0 : int(w[i] - f.size()), "", f.c_str(),
                        to_left ? int(w[i] - f.size()) : 0, "");
        }
        std::printf("\n");
    };
    print(rows[0]);
    std::printf("|");
    for (std::size_t i = 0; i < n; ++i) std::printf("%s|", std::string(w[i] + 2, '-').c_str());
    std::printf("\n");
    for (std::size_t k = 1; k < rows.size(); ++k) print(rows[k]);
}

}  // namespace appgen::bench
