// Bounded random-mutation fuzzing for the readers of outside formats. A fixed seed makes the stream of
// mutants the same on every run; the time budget only decides how far along it a run gets, and a failure
// names the mutant's number. Inputs are handed over in heap blocks of exactly their size, so that under
// AddressSanitizer a read one byte past the end stops the test.
#ifndef QUORVELIND_TESTS_MUTATION_FUZZ_H
#define QUORVELIND_TESTS_MUTATION_FUZZ_H

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace qvtest {

class Mutator {
  public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    // std::mt19937's output is fixed by the standard; the distributions are not, so none is used.
    uint32_t next() { return static_cast<uint32_t>(rng_()); }
    size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
    bool one_in(uint32_t n) { return next() % n == 0; }

    uint8_t interesting_byte() {
        static const uint8_t k_values[] = {0x00, 0x01, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
        return one_in(2) ? k_values[below(sizeof k_values)] : static_cast<uint8_t>(next());
    }

    // One to four edits: bit flips, byte stores, insertions, erasures, duplicated runs, truncation.
    void mutate(std::vector<uint8_t> &data) {
        const size_t edits = 1 + below(4);
        for (size_t e = 0; e < edits; ++e) {
            const size_t size = data.size();
            switch (below(6)) {
                case 0:
                    if (size) data[below(size)] ^= static_cast<uint8_t>(1u << below(8));
                    break;
                case 1:
                    if (size) data[below(size)] = interesting_byte();
                    break;
                case 2: {
                    const size_t at = below(size + 1);
                    const size_t count = 1 + below(8);
                    for (size_t i = 0; i < count; ++i) data.insert(data.begin() + at, interesting_byte());
                    break;
                }
                case 3:
                    if (size) {
                        const size_t at = below(size);
                        data.erase(data.begin() + at, data.begin() + at + 1 + below(size - at));
                    }
                    break;
                case 4:
                    if (size) {
                        const size_t at = below(size);
                        const size_t count = 1 + below(size - at < 16 ? size - at : 16);
                        std::vector<uint8_t> run(data.begin() + at, data.begin() + at + count);
                        data.insert(data.begin() + below(data.size() + 1), run.begin(), run.end());
                    }
                    break;
                default:
                    data.resize(below(size + 1));
                    break;
            }
        }
    }

  private:
    std::mt19937 rng_;
};

// A heap copy of exactly the input's size (a valid pointer even for no bytes).
inline std::unique_ptr<uint8_t[]> exact_copy(const std::vector<uint8_t> &bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    if (!bytes.empty()) memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Calls body(mutant_number) until the budget is spent or max_mutants were tried; returns how many ran.
// body returns false to stop at the first failure.
template <typename Body>
size_t run_mutants(std::chrono::milliseconds budget, size_t max_mutants, Body body) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    size_t n = 0;
    while (n < max_mutants && std::chrono::steady_clock::now() < deadline) {
        if (!body(n)) return n + 1;
        ++n;
    }
    return n;
}

}  // namespace qvtest

#endif
