/*
 * Produces random json::Value trees from a 64-bit Mersenne Twister seeded once, so the same seed
 * replays the same values. value() chooses among scalars, flat and nested arrays, tables, keyed
 * maps and plain objects, and each recursive path passes a larger depth, so depth 4 or more yields
 * only scalars. All methods draw from the one rng_, so the order of calls fixes the output; adding
 * or reordering a draw changes every later value for a given seed.
 */
#pragma once
// Random JSON values for round-trip tests of the structured codec: strings and keys built from the characters
// that text formats treat specially, numbers that keep their kind through any text form (integers within int64,
// floats with a fraction), and the shapes that give tables, keyed maps, constants and inline schemas.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace tesk::test {

class RandomJson {
 public:
  explicit RandomJson(std::uint64_t seed) : rng_(seed) {}

  // Weights out of ten: four scalar, one flat array of scalars, one nested array, two tables, one
  // keyed map, one object; arrays may be empty since pick(4) can return 0.
  json::Value value(int depth = 0) {
    if (depth >= 4) return scalar();
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
      case 3: return scalar();
      case 4: {
        json::Array a;
        for (int n = pick(4); n > 0; --n) a.push_back(scalar());
        return json::Value(std::move(a));
      }
      case 5: {
        json::Array a;
        for (int n = pick(4); n > 0; --n) a.push_back(value(depth + 1));
        return json::Value(std::move(a));
      }
      case 6:
      case 7: return table(depth);
      case 8: return keyed_map(depth);
      default: return object(depth);
    }
  }

  json::Value scalar() {
    switch (pick(9)) {
      case 0: return json::Value();
      case 1: return json::Value(pick(2) == 0);
      // Shifting a 64-bit draw right by 1 to 63 bits gives a value below 2^63 that fits int64,
      // with magnitudes spread over all bit lengths; case 3 mirrors this into -1 down to -2^63.
      // Cases 5 to 8 give text, so four scalars in nine are strings.
      case 2: return json::Value(static_cast<std::uint64_t>(rng_() >> (1 + pick(63))));
      case 3: return json::Value(-1 - static_cast<std::int64_t>(rng_() >> (1 + pick(63))));
      case 4: return json::Value(fraction());
      default: return json::Value(text());
    }
  }

  std::string text() {
    static const std::vector<std::string> kFragments = {
        "a", "b", "Z", "_", "0", "1", "9", " ", "-", "+", ".", "e", "E", ",", "|", "\"", "\\", "[", "]", ":",
        "#", "@", "=", "^", "{", "}", "~", ">", "\n", "\t", "\r", "\x01", "\x7f", "\u00e9", "\u00a0", "\u2028",
        "\ufeff", "\U0001F600", "true", "null", "?", "!", " [", "## ", "GCF", "-", "0.5", "1e5", "[1]:"};
    std::string s;
    // Zero to five fragments, so the empty string is possible; fragments mix control characters,
    // multibyte UTF-8 and keyword-like text.
    for (int n = pick(6); n > 0; --n) s += kFragments[static_cast<std::size_t>(pick(static_cast<int>(kFragments.size())))];
    return s;
  }

  std::string key() {
    static const std::vector<std::string> kWords = {"a", "b", "name", "key", "_key", "n", "x_1", "Title"};
    // Two keys in three come from the short word list, so the same key often recurs across rows
    // and objects.
    if (pick(3) > 0) return kWords[static_cast<std::size_t>(pick(static_cast<int>(kWords.size())))];
    return text();
  }

 private:
  // Returns 0 to n-1 from the remainder of one 64-bit draw.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  double fraction() {
    while (true) {
      const double whole = static_cast<double>(static_cast<std::int64_t>(rng_() % 2000000001) - 1000000000);
      // whole lies in -1e9 to 1e9; adding 0.25 plus a multiple of 0.001 leaves a fraction, then
      // scaling by 10^0 to 10^-13 spreads the magnitude, e.g. whole 3, pick 500 and exponent 0
      // give 3.75. The loop redraws any result that is an integer or not finite.
      const double d = (whole + 0.25 + static_cast<double>(pick(1000)) / 1000.0) * std::pow(10.0, -pick(14));
      if (d != std::trunc(d) && std::isfinite(d)) return d;
    }
  }

  json::Value object(int depth) {
    json::Object o;
    for (int n = pick(4); n > 0; --n) o.set(key(), value(depth + 1));
    return json::Value(std::move(o));
  }

  // Arrays of objects sharing a few keys, with repeated scalars (constants), absent keys, nested values and the
  // shapes of inline schemas.
  json::Value table(int depth) {
    std::vector<std::string> keys;
    // One to four keys shared by one to four rows.
    for (int n = 1 + pick(4); n > 0; --n) keys.push_back(key());
    json::Array rows;
    for (int r = 1 + pick(4); r > 0; --r) rows.push_back(json::Value(row(keys, depth)));
    return json::Value(std::move(rows));
  }

  json::Object row(const std::vector<std::string>& keys, int depth) {
    json::Object o;
    for (const std::string& k : keys) {
      // One key in five is left out of a row, which gives absent keys.
      if (pick(5) == 0) continue;
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: o.set(k, repeated_scalar()); break;
        case 3: o.set(k, value(depth + 2)); break;
        case 4: o.set(k, schema_object()); break;
        case 5: o.set(k, schema_array()); break;
        default: o.set(k, scalar()); break;
      }
    }
    return o;
  }

  // A fixed set of four values, so the same value often repeats down a column.
  json::Value repeated_scalar() {
    switch (pick(4)) {
      case 0: return json::Value(1);
      case 1: return json::Value("x");
      case 2: return json::Value();
      default: return json::Value(".dot");
    }
  }

  // Every such object has keys p, q and r, so objects in one column share a shape.
  json::Value schema_object() {
    json::Object o;
    o.set("p", scalar());
    o.set("q", repeated_scalar());
    o.set("r", scalar());
    return json::Value(std::move(o));
  }

  json::Value schema_array() {
    json::Array a;
    for (int n = 1 + pick(3); n > 0; --n) {
      json::Object o;
      if (pick(3) > 0) o.set("u", scalar());
      if (pick(3) > 0) o.set("v", repeated_scalar());
      a.push_back(json::Value(std::move(o)));
    }
    return json::Value(std::move(a));
  }

  json::Value keyed_map(int depth) {
    std::vector<std::string> keys;
    for (int n = 1 + pick(3); n > 0; --n) keys.push_back(key());
    json::Object o;
    // Two to four entries under random text keys, each a row over the same one to three keys, so
    // all values of the map share a shape.
    for (int n = 2 + pick(3); n > 0; --n) o.set(text(), json::Value(row(keys, depth)));
    return json::Value(std::move(o));
  }

  std::mt19937_64 rng_;
};

}  // namespace tesk::test
