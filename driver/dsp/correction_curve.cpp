/*
 * Turns the text of an equalizer correction into integer band levels for EqualizerBank.
 * parseCorrectionCurve reads either GraphicEQ points or Filter lines and evaluates them in dB on a
 * logarithmic frequency grid. fitCorrection then looks for levels whose summed band responses come
 * closest, first over real numbers by least squares and then over integers by local search.
 * fitCorrectionText chains the two at one sample rate, and bankResponseDb gives the response of a
 * finished set of levels.
 */
#include "driver/dsp/correction_curve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>

namespace quillon {
namespace {

constexpr int kBands = EqualizerBank::kBandCount;
constexpr int kLowestLevel = -12;
constexpr int kHighestLevel = 12;
// There are 25 levels. Tables and the integer search use an index from 0 to 24, which is the level
// plus 12.
constexpr int kLevels = kHighestLevel - kLowestLevel + 1;
constexpr int kPointsPerOctave = 48;

// Removing the carriage return lets text with CRLF line ends parse like text with plain newlines.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters because std::tolower is undefined for a negative char, which bytes above
    // 0x7F can be.
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

// from_chars refuses a leading plus, so it is removed first. The end check rejects trailing text
// such as "3dB", and the finite check rejects "inf" and "nan", which from_chars accepts.
bool parseNumber(std::string_view s, double& value) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(value);
}

// The returned views point into s, so the text behind it must outlive them.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A parametric filter of the exchange format, in the usual biquad design.
struct Parametric {
  enum Type { kPeak, kLowShelf, kHighShelf } type;
  double frequencyHz, gainDb, q;
  // Kept for the error that can only be found later, when the filter is evaluated at the sample
  // rate.
  size_t line;
};

// Builds the biquad's coefficients and evaluates its transfer function on the unit circle at f. A
// is the square root of the linear gain, so a 12 dB peak has A = 1.995 and reaches A squared,
// 3.98, at its centre. The caller keeps the centre frequency below half the rate.
double parametricDb(const Parametric& p, double rate, double f) {
  const double A = std::pow(10.0, p.gainDb / 40.0);
  const double w0 = 2.0 * M_PI * p.frequencyHz / rate;
  const double alpha = std::sin(w0) / (2.0 * p.q);
  const double c = std::cos(w0);
  double b0, b1, b2, a0, a1, a2;
  if (p.type == Parametric::kPeak) {
    b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
    a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
  } else {
    const double s = p.type == Parametric::kLowShelf ? 1.0 : -1.0;  // mirrors the shelf
    const double r = 2 * std::sqrt(A) * alpha;
    b0 = A * ((A + 1) - s * (A - 1) * c + r);
    b1 = s * 2 * A * ((A - 1) - s * (A + 1) * c);
    b2 = A * ((A + 1) - s * (A - 1) * c - r);
    a0 = (A + 1) + s * (A - 1) * c + r;
    a1 = -s * 2 * ((A - 1) + s * (A + 1) * c);
    a2 = (A + 1) + s * (A - 1) * c - r;
  }
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);  // z^-1
  const std::complex<double> h = (b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z);
  return 20.0 * std::log10(std::abs(h));
}

// The leading 1.0 in the denominator means the bank's coefficients are taken as already divided by
// a0.
double biquadDb(const BandFilter& b, double rate, double f) {
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);
  const std::complex<double> h = (double(b.b0) + double(b.b1) * z + double(b.b2) * z * z) /
                                 (1.0 + double(b.a1) * z + double(b.a2) * z * z);
  return 20.0 * std::log10(std::abs(h));
}

std::string lineError(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

bool parseFilter(std::string_view text, size_t line, std::vector<Parametric>& filters,
                 std::string* error) {
  // "Filter N: ON PK Fc 105 Hz Gain -2.3 dB Q 0.70"
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    *error = lineError(line, "a Filter line needs \"Filter N: ON|OFF TYPE Fc F Hz Gain G dB Q Q\"");
    return false;
  }
  const std::vector<std::string_view> w = words(text.substr(colon + 1));
  // Two words are required even for OFF, so a disabled filter must still name something after it.
  if (w.size() < 2 || (!equalNoCase(w[0], "ON") && !equalNoCase(w[0], "OFF"))) {
    *error = lineError(line, "a Filter line needs ON or OFF after the colon");
    return false;
  }
  // Accepted without reading the type or numbers and without adding a filter. The caller still
  // counts the line, so text with nothing but OFF filters gives a flat curve.
  if (equalNoCase(w[0], "OFF")) return true;
  Parametric p{};
  p.line = line;
  if (equalNoCase(w[1], "PK") || equalNoCase(w[1], "PEQ")) {
    p.type = Parametric::kPeak;
  } else if (equalNoCase(w[1], "LSC") || equalNoCase(w[1], "LS")) {
    p.type = Parametric::kLowShelf;
  } else if (equalNoCase(w[1], "HSC") || equalNoCase(w[1], "HS")) {
    p.type = Parametric::kHighShelf;
  } else {
    *error = lineError(line, "filter type \"" + std::string(w[1]) +
                                 "\" is not supported (PK, LSC and HSC are)");
    return false;
  }
  bool haveFc = false, haveGain = false, haveQ = false;
  for (size_t i = 2; i < w.size(); ++i) {
    // Moves the loop's index past the number and an optional unit. For "Fc 105 Hz Gain", i goes
    // from Fc to 105 to Hz, and the loop's own increment lands on Gain. A missing unit is fine.
    auto value = [&](double& out, const char* name, std::string_view unit) {
      if (i + 1 >= w.size() || !parseNumber(w[i + 1], out)) {
        *error = lineError(line, std::string(name) + " needs a number");
        return false;
      }
      ++i;
      if (!unit.empty() && i + 1 < w.size() && equalNoCase(w[i + 1], unit)) ++i;
      return true;
    };
    if (equalNoCase(w[i], "Fc")) {
      if (!value(p.frequencyHz, "Fc", "Hz")) return false;
      haveFc = true;
    } else if (equalNoCase(w[i], "Gain")) {
      if (!value(p.gainDb, "Gain", "dB")) return false;
      haveGain = true;
    } else if (equalNoCase(w[i], "Q")) {
      if (!value(p.q, "Q", "")) return false;
      haveQ = true;
    } else {
      *error = lineError(line, "unexpected \"" + std::string(w[i]) + "\"");
      return false;
    }
  }
  if (!haveFc || !haveGain || (p.type == Parametric::kPeak && !haveQ)) {
    *error = lineError(line, p.type == Parametric::kPeak ? "a PK filter needs Fc, Gain and Q"
                                                         : "a shelf needs Fc and Gain");
    return false;
  }
  // A shelf may leave out Q and then gets 0.7071; a peak without Q was refused above.
  if (!haveQ) p.q = M_SQRT1_2;
  // Keeps Q away from zero, since parametricDb divides by it, and bounds the powers computed from
  // the gain.
  if (p.frequencyHz <= 0.0 || p.frequencyHz > 1e6 || p.q <= 0.0 || p.q > 1000.0 ||
      std::abs(p.gainDb) > 100.0) {
    *error = lineError(line, "Fc must be above 0 Hz, Q above 0 and the gain within 100 dB");
    return false;
  }
  filters.push_back(p);
  return true;
}

bool parseGraphic(std::string_view text, size_t line,
                  std::vector<std::pair<double, double>>& points, std::string* error) {
  std::string_view rest = text.substr(text.find(':') + 1);
  while (!trim(rest).empty()) {
    const size_t semicolon = rest.find(';');
    const std::string_view item = trim(rest.substr(0, semicolon));
    // Without a further semicolon the rest becomes empty, which ends the loop after this item.
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    // Skipping empty items allows a semicolon after the last point.
    if (item.empty()) continue;
    const std::vector<std::string_view> w = words(item);
    double f = 0, g = 0;
    if (w.size() != 2 || !parseNumber(w[0], f) || !parseNumber(w[1], g)) {
      *error = lineError(line, "GraphicEQ point \"" + std::string(item) +
                                   "\" is not \"FREQUENCY GAIN\"");
      return false;
    }
    // Frequencies must be positive because interpolateLog takes logarithms of their ratios.
    if (f <= 0.0 || f > 1e6 || std::abs(g) > 100.0) {
      *error = lineError(line, "GraphicEQ point \"" + std::string(item) +
                                   "\" needs a frequency above 0 Hz and a gain within 100 dB");
      return false;
    }
    points.emplace_back(f, g);
  }
  if (points.empty()) {
    *error = lineError(line, "GraphicEQ has no points");
    return false;
  }
  return true;
}

// Needs a non-empty list sorted by frequency. Gain runs linearly over log frequency and stays flat
// beyond both ends: with 0 dB at 100 Hz and 6 dB at 400 Hz, 200 Hz gets 3 dB.
double interpolateLog(const std::vector<std::pair<double, double>>& points, double f) {
  if (f <= points.front().first) return points.front().second;
  if (f >= points.back().first) return points.back().second;
  // Finds the first point above f. The two checks before it guarantee that this point and the one
  // below it exist.
  const auto upper = std::upper_bound(points.begin(), points.end(), f,
                                      [](double x, const auto& p) { return x < p.first; });
  const auto lower = upper - 1;
  if (upper->first == lower->first) return upper->second;
  const double t = std::log(f / lower->first) / std::log(upper->first / lower->first);
  return lower->second + t * (upper->second - lower->second);
}

// Each band's response on the grid at every level: [band][level][point].
using BandTable = std::vector<std::array<std::vector<double>, kLevels>>;

// Takes the coefficients from a real EqualizerBank, so the fit works with the filters the bank
// designs at this rate instead of a second model of them.
BandTable bandTable(const std::vector<double>& grid, int32_t rate) {
  BandTable table(kBands);
  EqualizerBank bank;
  bank.setSampleRate(rate);
  for (int l = 0; l < kLevels; ++l) {
    for (int b = 0; b < kBands; ++b) bank.setBandLevel(b, kLowestLevel + l);
    for (int b = 0; b < kBands; ++b) {
      auto& row = table[b][l];
      row.resize(grid.size());
      for (size_t i = 0; i < grid.size(); ++i) row[i] = biquadDb(bank.filter(0, b), rate, grid[i]);
    }
  }
  return table;
}

// Squared error of e after the best overall offset, and that offset. A free offset costs a
// little (kOffsetWeight per dB squared and point), which settles ties between a shape and the
// same shape made with the opposite bands.
constexpr double kOffsetWeight = 1e-3;

double costOf(const std::vector<double>& e, size_t n, bool freeOffset, double& offset) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += e[i];
  // This is the minimum of the penalised sum, found by setting its derivative to zero. Errors of 1
  // and 3 give 4 / 2.002 = 1.998, slightly below their mean of 2, and a cost of about 2.008.
  offset = freeOffset ? sum / (double(n) * (1.0 + kOffsetWeight)) : 0.0;
  double cost = kOffsetWeight * double(n) * offset * offset;
  for (size_t i = 0; i < n; ++i) cost += (e[i] - offset) * (e[i] - offset);
  return cost;
}

// Solves a x = y in place (a is m x m, row-major) by elimination with partial pivoting.
void solve(std::vector<double>& a, std::vector<double>& y, int m) {
  // Clears each column above and below the pivot, so no back substitution is needed and the last
  // loop just divides by the diagonal.
  for (int k = 0; k < m; ++k) {
    int pivot = k;
    for (int r = k + 1; r < m; ++r) {
      if (std::abs(a[r * m + k]) > std::abs(a[pivot * m + k])) pivot = r;
    }
    // A column with no usable pivot is skipped, and its unknown comes out as 0 instead of a
    // division by almost nothing.
    if (std::abs(a[pivot * m + k]) < 1e-12) continue;
    for (int c = 0; c < m; ++c) std::swap(a[k * m + c], a[pivot * m + c]);
    std::swap(y[k], y[pivot]);
    for (int r = 0; r < m; ++r) {
      if (r == k) continue;
      const double f = a[r * m + k] / a[k * m + k];
      for (int c = k; c < m; ++c) a[r * m + c] -= f * a[k * m + c];
      y[r] -= f * y[k];
    }
  }
  for (int k = 0; k < m; ++k) y[k] = std::abs(a[k * m + k]) < 1e-12 ? 0.0 : y[k] / a[k * m + k];
}

}  // namespace

// Neighbouring points are 1/48 octave apart, a factor of about 1.0145, so each octave weighs the
// same in the fit. Rounding the count down ends the grid at the upper limit or a little below it.
std::vector<double> correctionGrid() {
  std::vector<double> grid;
  const int points = static_cast<int>(std::floor(std::log2(kFitHighestHz / kFitLowestHz) * kPointsPerOctave));
  for (int i = 0; i <= points; ++i) grid.push_back(kFitLowestHz * std::exp2(double(i) / kPointsPerOctave));
  return grid;
}

bool parseCorrectionCurve(std::string_view text, int32_t sampleRate, CorrectionCurve& curve,
                          std::string* error) {
  std::string ignored;
  // Lets the helpers write a message without checking for null.
  if (!error) error = &ignored;
  // Editors on other systems often begin the text with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Parametric> filters;
  std::vector<std::pair<double, double>> points;
  size_t graphicLine = 0, filterLine = 0;
  size_t line = 0;
  // The bound includes text.size(), so empty text or text ending in a newline yields one last
  // empty line, which is skipped. After that pos is past the size and the loop ends.
  for (size_t pos = 0; pos <= text.size();) {
    const size_t newline = text.find('\n', pos);
    const size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view s = trim(text.substr(pos, end - pos));
    ++line;
    pos = end + 1;
    if (s.empty() || s.front() == '#') continue;
    // The gain is checked for form and then dropped; it does not shift the curve.
    if (startsWithNoCase(s, "Preamp:")) {
      const std::vector<std::string_view> w = words(s.substr(7));
      double g = 0;
      if (w.empty() || w.size() > 2 || !parseNumber(w[0], g) ||
          (w.size() == 2 && !equalNoCase(w[1], "dB"))) {
        *error = lineError(line, "Preamp needs \"Preamp: G dB\"");
        return false;
      }
    } else if (startsWithNoCase(s, "GraphicEQ:")) {
      // Line numbers start at 1, so 0 stands for a kind of line not seen yet.
      if (graphicLine) {
        *error = lineError(line, "a second GraphicEQ line");
        return false;
      }
      graphicLine = line;
      if (!parseGraphic(s, line, points, error)) return false;
    } else if (startsWithNoCase(s, "Filter")) {
      filterLine = filterLine ? filterLine : line;
      if (!parseFilter(s, line, filters, error)) return false;
    } else {
      *error = lineError(line, "not a Preamp, Filter or GraphicEQ line");
      return false;
    }
    // Tested after each line, so the larger number is the line where the second kind first
    // appeared.
    if (graphicLine && filterLine) {
      *error = lineError(std::max(graphicLine, filterLine),
                         "GraphicEQ and Filter lines cannot be mixed");
      return false;
    }
  }
  if (!graphicLine && !filterLine) {
    *error = "no GraphicEQ or Filter line";
    return false;
  }
  if (sampleRate <= 0) {
    *error = "no sample rate to evaluate the filters at";
    return false;
  }
  // The stable sort keeps points of equal frequency in text order, so between other points such a
  // pair forms a step, with the later gain holding from that frequency upwards.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Built aside, so that a refused file leaves the caller's curve as it was.
  CorrectionCurve result;
  result.frequencyHz = correctionGrid();
  // Graphic points describe a shape, so the fit may shift them as a whole; filters state absolute
  // gains and get no free offset.
  result.levelIsArbitrary = graphicLine != 0;
  result.gainDb.assign(result.frequencyHz.size(), 0.0);
  for (size_t i = 0; i < result.frequencyHz.size(); ++i) {
    const double f = result.frequencyHz[i];
    if (graphicLine) {
      result.gainDb[i] = interpolateLog(points, f);
      continue;
    }
    for (const Parametric& p : filters) {
      // A filter centred at or above half the rate is left out and adds 0 dB: at 48000 Hz that
      // begins with an Fc of 24000.
      if (p.frequencyHz >= 0.5 * sampleRate) continue;
      // A Q so small that the design overflows has no response to fit.
      const double db = parametricDb(p, sampleRate, f);
      // The running sum is checked too, as several finite responses could still add up to an
      // infinite one.
      if (!std::isfinite(db) || !std::isfinite(result.gainDb[i] + db)) {
        *error = lineError(p.line, "the filter has no finite response (is its Q too small?)");
        return false;
      }
      result.gainDb[i] += db;
    }
  }
  curve = std::move(result);
  return true;
}

CorrectionFit fitCorrection(const CorrectionCurve& curve, int32_t sampleRate) {
  CorrectionFit fit;
  // Only points below Nyquist count.
  size_t n = 0;
  // The factor 0.49 stays a little below half the rate: at 48000 Hz, points under 23520 Hz count.
  // The grid rises, so the first point too high ends the loop.
  while (n < curve.frequencyHz.size() && n < curve.gainDb.size() &&
         curve.frequencyHz[n] < 0.49 * sampleRate) {
    ++n;
  }
  // With no usable point the default result is returned, which also avoids dividing by n further
  // down.
  if (n == 0) return fit;
  const BandTable table = bandTable(curve.frequencyHz, sampleRate);
  const bool freeOffset = curve.levelIsArbitrary;
  std::vector<double> error(n);
  double offset = 0.0;

  // The continuous optimum first: Gauss-Newton over levels in -12..12, each band's response
  // taken as linear between its integer levels (exact at them).
  std::array<double, kBands> x{};
  // The free offset is one more unknown, placed after the bands.
  const int m = kBands + (freeOffset ? 1 : 0);
  std::vector<std::array<double, kBands>> slope(n);
  for (int iteration = 0; iteration < 30; ++iteration) {
    for (size_t i = 0; i < n; ++i) {
      double r = curve.gainDb[i];
      for (int b = 0; b < kBands; ++b) {
        const double at = x[b] - kLowestLevel;
        // Capped at 23 so that index l + 1 exists: at level 12, at is 24 and t becomes 1, which
        // gives the top row exactly. At level 2.5, at is 14.5 and the value lies halfway between
        // levels 2 and 3.
        const int l = std::min(static_cast<int>(at), kLevels - 2);
        const double t = at - l;
        const double lo = table[b][l][i], hi = table[b][l + 1][i];
        r -= lo + t * (hi - lo);
        slope[i][b] = hi - lo;
      }
      error[i] = r - offset;
    }
    // Builds the normal equations from the slopes and the remaining error. The offset moves each
    // point equally, so its slope is 1.
    std::vector<double> a(m * m, 0.0), y(m, 0.0);
    for (size_t i = 0; i < n; ++i) {
      for (int p = 0; p < m; ++p) {
        const double jp = p < kBands ? slope[i][p] : 1.0;
        y[p] += jp * error[i];
        for (int q = 0; q < m; ++q) a[p * m + q] += jp * (q < kBands ? slope[i][q] : 1.0);
      }
    }
    // Without this small term a band with no effect on the counted points would leave a zero row;
    // with it the step for that band is 0.
    for (int p = 0; p < m; ++p) a[p * m + p] += 1e-6 * double(n);
    // Together with the next line this applies the offset penalty of costOf, so both stages
    // minimise the same kind of error.
    if (freeOffset) a[kBands * m + kBands] += kOffsetWeight * double(n);
    if (freeOffset) y[kBands] -= kOffsetWeight * double(n) * offset;
    solve(a, y, m);
    double change = 0.0;
    for (int b = 0; b < kBands; ++b) {
      // Besides keeping the levels playable, the clamp keeps the table index above in range during
      // the next iteration.
      const double next = std::clamp(x[b] + y[b], double(kLowestLevel), double(kHighestLevel));
      change = std::max(change, std::abs(next - x[b]));
      x[b] = next;
    }
    if (freeOffset) offset += y[kBands];
    if (change < 1e-6) break;
  }

  // Then the integers: the rounded optimum, improved by moves that each lower the error:
  // one band to its best level with the others fixed, or a run of neighbouring bands shifted
  // by one together (the bands overlap, so that is a direction single moves cannot take).
  std::array<int, kBands> level{};
  for (int b = 0; b < kBands; ++b) level[b] = static_cast<int>(std::lround(x[b])) - kLowestLevel;
  // Returns the cost of a trial and, as a side effect, overwrites error and offset with the values
  // for that trial.
  auto costAt = [&](const std::array<int, kBands>& at) {
    for (size_t i = 0; i < n; ++i) {
      double r = curve.gainDb[i];
      for (int b = 0; b < kBands; ++b) r -= table[b][at[b]][i];
      error[i] = r;
    }
    return costOf(error, n, freeOffset, offset);
  };
  double current = costAt(level);
  for (int round = 0; round < 200; ++round) {
    bool moved = false;
    for (int b = 0; b < kBands; ++b) {
      for (int l = 0; l < kLevels; ++l) {
        std::array<int, kBands> at = level;
        at[b] = l;
        const double cost = costAt(at);
        // Requiring a gain of more than 1e-9 means accepted moves keep lowering the cost, so
        // rounding noise cannot make the search cycle.
        if (cost < current - 1e-9) {
          level = at;
          current = cost;
          moved = true;
        }
      }
    }
    // Runs are tried only when no single band helped, and the first accepted run ends both loops
    // so that the next round starts with single moves again.
    for (int first = 0; first < kBands && !moved; ++first) {
      for (int last = first + 1; last < kBands && !moved; ++last) {
        for (int step : {-1, 1}) {
          std::array<int, kBands> at = level;
          bool inRange = true;
          for (int b = first; b <= last; ++b) {
            at[b] += step;
            inRange = inRange && at[b] >= 0 && at[b] < kLevels;
          }
          // One band at its limit rules out the whole shift: a run holding a band at level 12
          // cannot go up.
          if (!inRange) continue;
          const double cost = costAt(at);
          if (cost < current - 1e-9) {
            level = at;
            current = cost;
            moved = true;
            break;
          }
        }
      }
    }
    // Neither kind of move helps any more, so the levels are a local optimum.
    if (!moved) break;
  }
  // error still belongs to the last trial, which may have been rejected, so it is computed again
  // for the chosen levels.
  costAt(level);
  if (freeOffset) {  // the offset as it is, without the cost that settled ties
    offset = 0.0;
    // With the penalty gone the offset is the plain mean of the error, and the reported maximum
    // and RMS errors are measured around it.
    for (size_t i = 0; i < n; ++i) offset += error[i] / double(n);
  }
  fit.offsetDb = offset;
  double squares = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double e = error[i] - offset;
    squares += e * e;
    fit.maxErrorDb = std::max(fit.maxErrorDb, std::abs(e));
  }
  fit.rmsErrorDb = std::sqrt(squares / double(n));
  for (int b = 0; b < kBands; ++b) fit.levels[b] = kLowestLevel + level[b];
  return fit;
}

// Adds the bands in dB because filters in series multiply their gains, the same sum the fit
// assumes. No overall offset is included.
double bankResponseDb(const std::array<int32_t, EqualizerBank::kBandCount>& levels,
                      int32_t sampleRate, double frequencyHz) {
  EqualizerBank bank;
  bank.setSampleRate(sampleRate);
  double db = 0.0;
  for (int b = 0; b < kBands; ++b) {
    bank.setBandLevel(b, levels[b]);
    db += biquadDb(bank.filter(0, b), sampleRate, frequencyHz);
  }
  return db;
}

bool fitCorrectionText(std::string_view text, int32_t headsetRate, CorrectionFit& fit,
                       std::string* error) {
  const int32_t rate = correctionRate(headsetRate);
  CorrectionCurve curve;
  if (!parseCorrectionCurve(text, rate, curve, error)) return false;
  // Reached only after a successful parse, so a refused text leaves the caller's fit as it was.
  fit = fitCorrection(curve, rate);
  return true;
}

}  // namespace quillon
