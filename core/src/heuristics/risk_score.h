#pragma once
// Risk score (0..100) and band of a scan result, and whether it holds a finding
// that is more than a soft warning sign. Pure functions of the result.
#include <cstdint>

#include "records/findings.h"

namespace bjw {

inline constexpr std::uint8_t kBandGreen = 0;
inline constexpr std::uint8_t kBandYellow = 1;
inline constexpr std::uint8_t kBandOrange = 2;
inline constexpr std::uint8_t kBandRed = 3;

// The chance in per cent that at least one finding of the flat list is right,
// each confidence (clamped to 0..1) taken as an independent chance; 32-bit
// float, rounded half away from zero. 0 without findings.
std::uint8_t compute_risk_score(const ScanResult& result);
// Band of a score: below 25 green, below 50 yellow, below 75 orange, else red.
std::uint8_t risk_band_of_score(std::uint8_t score);
std::uint8_t compute_risk_band(const ScanResult& result);
// True when a report outside the soft set holds a finding; a `link_mismatch`
// finding counts only from confidence 0.5.
bool has_hard_finding(const ScanResult& result);

}  // namespace bjw
