#ifndef CORVALANE_COUNTERSTREAM_H
#define CORVALANE_COUNTERSTREAM_H

// Random bits as a pure function of a key and a counter: draw c of key s is
// the c-th output of a SplitMix64 generator seeded with s, computed directly
// as mix(s + (c + 1) g), g the golden-ratio increment. A pass over the curves
// then draws row i's values from counters of its own, in any block and on
// any thread, and gets the same bits however the rows are shared out.

#include <cstdint>

class CounterStream {
public:
  static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ULL;

  explicit CounterStream(std::uint64_t key) : key_(key) {}

  // SplitMix64's output function: a bijection of 64-bit words whose every
  // output bit depends on every input bit.
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  std::uint64_t bits(std::uint64_t counter) const { return mix(key_ + (counter + 1) * increment); }

  // Uniform on (0, 1), never 0 nor 1: (m + 1/2) 2^-52 for the top 52 bits m,
  // each exactly a double, so that -log(u) is finite and positive.
  double uniform(std::uint64_t counter) const {
    return (static_cast<double>(bits(counter) >> 12) + 0.5) * 0x1p-52;
  }

  // Uniform on 0..nbValues-1 (nbValues >= 1): floor(v nbValues / 2^32) of the
  // top 32 bits v, off uniform by at most nbValues / 2^32 per value.
  int below(std::uint64_t counter, int nbValues) const {
    const std::uint64_t v = bits(counter) >> 32;
    return static_cast<int>((v * static_cast<std::uint64_t>(nbValues)) >> 32);
  }

  std::uint64_t key() const { return key_; }

private:
  std::uint64_t key_;
};

#endif
