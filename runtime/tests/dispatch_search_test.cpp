// The dispatcher's indexed search must answer exactly what the lower-bound search over g_dispatch_table
// answers, for every table the game can hand it, and must follow the count the game sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/dispatch_internal.h"
#include "dispatch_table_support.h"
#include "runtime_peeks.h"

using namespace quorvelind;

namespace {

RecompReturn body_a(CpuState *) {
    return RECOMP_RETURN_NORMAL;
}
RecompReturn body_b(CpuState *) {
    return RECOMP_RETURN_NORMAL;
}
RecompReturn body_c(CpuState *) {
    return RECOMP_RETURN_NORMAL;
}
constexpr RecompFunction kBodies[] = {body_a, body_b, body_c};

class DispatchTableGuard {
  public:
    ~DispatchTableGuard() { install_dispatch_table(nullptr, 0); }
};

void use_table(const std::vector<RecompDispatchEntry> &table) {
    install_dispatch_table(table);
}

RecompDispatchEntry entry(uint32 pc24, RecompFunction v0, RecompFunction v1, RecompFunction v2,
                          RecompFunction v3) {
    RecompDispatchEntry e{};
    e.pc24 = pc24;
    e.variant[0] = v0;
    e.variant[1] = v1;
    e.variant[2] = v2;
    e.variant[3] = v3;
    return e;
}

// Addresses drawn the way a generated table holds them: code banks of both halves of the map, a few
// high banks, mirror pairs of the same routine, repeated entries, and now and then a stray value above
// 24 bits that no target can reach.
std::vector<RecompDispatchEntry> random_table(std::mt19937 &rng, bool sorted) {
    std::uniform_int_distribution<int> size_dist(0, 300);
    int size = size_dist(rng);
    std::vector<RecompDispatchEntry> table;
    for (int i = 0; i < size; ++i) {
        uint32 bank;
        switch (rng() % 5) {
            case 0:
                bank = rng() % 4;
                break;
            case 1:
                bank = 0x80 + rng() % 4;
                break;
            case 2:
                bank = 0x40 + rng() % 0x40;
                break;
            case 3:
                bank = 0xC0 + rng() % 0x40;
                break;
            default:
                bank = rng() % 0x100;
                break;
        }
        uint32 pc24 = bank << 16 | (0x8000 + rng() % 64);
        if (rng() % 40 == 0) pc24 |= 0x1000000u << (rng() % 8);
        RecompFunction v[4];
        for (RecompFunction &f : v) f = rng() % 3 == 0 ? nullptr : kBodies[rng() % 3];
        table.push_back(entry(pc24, v[0], v[1], v[2], v[3]));
        if (rng() % 6 == 0) table.push_back(entry(pc24 ^ 0x800000u, v[3], nullptr, v[1], v[0]));
        if (rng() % 6 == 0) table.push_back(entry(pc24, kBodies[rng() % 3], nullptr, nullptr, kBodies[0]));
    }
    if (sorted)
        std::stable_sort(
            table.begin(), table.end(),
            [](const RecompDispatchEntry &a, const RecompDispatchEntry &b) { return a.pc24 < b.pc24; });
    return table;
}

void expect_same_answers(const std::vector<RecompDispatchEntry> &table, std::mt19937 &rng) {
    std::vector<uint32> targets;
    for (const RecompDispatchEntry &e : table) {
        targets.push_back(e.pc24);
        targets.push_back(e.pc24 ^ 0x800000u);
        targets.push_back(e.pc24 + 1);
    }
    for (int i = 0; i < 64; ++i) targets.push_back(rng());
    for (uint32 target : targets) {
        for (unsigned variant = 0; variant < 4; ++variant) {
            DispatchLookup expected =
                dispatch_lookup_reference(table.data(), static_cast<uint32>(table.size()), target, variant);
            DispatchLookup actual = dispatch_lookup(target, variant);
            ASSERT_EQ(actual.function, expected.function)
                << std::hex << "target " << target << " variant " << variant;
            ASSERT_EQ(actual.mirrored, expected.mirrored)
                << std::hex << "target " << target << " variant " << variant;
        }
    }
}

TEST(DispatchSearch, IndexedSearchMatchesLowerBoundOnRandomTables) {
    DispatchTableGuard guard;
    std::mt19937 rng(20261214);
    // Every table stays alive, so each round hands the dispatcher a table at a new address.
    std::vector<std::vector<RecompDispatchEntry>> tables;
    for (int round = 0; round < 400; ++round) {
        tables.push_back(random_table(rng, true));
        const std::vector<RecompDispatchEntry> &table = tables.back();
        use_table(table);
        if (!table.empty()) {
            ASSERT_TRUE(dispatch_lookup_indexed());
        }
        expect_same_answers(table, rng);
        if (HasFatalFailure()) return;
    }
}

TEST(DispatchSearch, UnsortedTablesStillAnswerLikeTheLowerBoundSearch) {
    DispatchTableGuard guard;
    std::mt19937 rng(7);
    std::vector<std::vector<RecompDispatchEntry>> tables;
    for (int round = 0; round < 100; ++round) {
        tables.push_back(random_table(rng, false));
        const std::vector<RecompDispatchEntry> &table = tables.back();
        use_table(table);
        expect_same_answers(table, rng);
        if (HasFatalFailure()) return;
    }
}

TEST(DispatchSearch, OnlyTheFirstEntryOfARepeatedAddressCounts) {
    DispatchTableGuard guard;
    static const std::vector<RecompDispatchEntry> table = {
        entry(0x008000, body_a, body_a, body_a, body_a),
        entry(0x018000, nullptr, nullptr, nullptr, nullptr),
        entry(0x018000, body_b, body_b, body_b, body_b),
        entry(0x818000, body_c, body_c, body_c, body_c),
    };
    use_table(table);
    // The first 01:8000 has no body at any width: the second is never found, the mirror bank is.
    DispatchLookup hit = dispatch_lookup(0x018000, 3);
    EXPECT_EQ(hit.function, body_c);
    EXPECT_TRUE(hit.mirrored);
}

TEST(DispatchSearch, MirrorRetryOnlyForTheSystemBanks) {
    DispatchTableGuard guard;
    static const std::vector<RecompDispatchEntry> table = {
        entry(0x008000, nullptr, nullptr, nullptr, body_a),
        entry(0x408000, body_b, body_b, body_b, body_b),
        entry(0x808000, body_c, body_c, body_c, nullptr),
        entry(0xC08000, body_a, body_a, body_a, body_a),
    };
    use_table(table);
    struct Case {
        uint32 target;
        unsigned variant;
        RecompFunction function;
        bool mirrored;
    } cases[] = {
        {0x008000, 3, body_a, false},  // direct
        {0x008000, 0, body_c, true},   // null variant, found in bank 80
        {0x808000, 3, body_a, true},   // null variant, found in bank 00
        {0x808000, 1, body_c, false},
        {0x008001, 3, nullptr, false},
        {0xC08000 ^ 0x800000, 3, body_b, false},  // 40:8000 is itself an entry
        {0x418000, 3, nullptr, false},            // banks 40-7F have no mirror
        {0xC18000, 3, nullptr, false},            // nor C0-FF
    };
    for (const Case &c : cases) {
        DispatchLookup hit = dispatch_lookup(c.target, c.variant);
        EXPECT_EQ(hit.function, c.function) << std::hex << c.target;
        EXPECT_EQ(hit.mirrored, c.mirrored) << std::hex << c.target;
    }
}

TEST(DispatchSearch, FollowsTheTableContentsAndTheCountTheGameSets) {
    DispatchTableGuard guard;
    static const std::vector<RecompDispatchEntry> first = {entry(0x008000, body_a, body_a, body_a, body_a),
                                                           entry(0x009000, body_a, body_a, body_a, body_a)};
    static const std::vector<RecompDispatchEntry> second = {entry(0x008000, body_b, body_b, body_b, body_b)};
    use_table(first);
    EXPECT_EQ(dispatch_lookup(0x009000, 0).function, body_a);
    use_table(second);
    EXPECT_EQ(dispatch_lookup(0x008000, 0).function, body_b);
    EXPECT_EQ(dispatch_lookup(0x009000, 0).function, nullptr);
    // Same table, shorter count: the dropped entry disappears.
    use_table(first);
    EXPECT_EQ(dispatch_lookup(0x009000, 0).function, body_a);
    g_dispatch_table_count = 1;
    EXPECT_EQ(dispatch_lookup(0x009000, 0).function, nullptr);
    EXPECT_EQ(dispatch_lookup(0x008000, 0).function, body_a);
    // An empty table makes every lookup miss; the full count brings the entry back.
    g_dispatch_table_count = 0;
    EXPECT_EQ(dispatch_lookup(0x008000, 0).function, nullptr);
    g_dispatch_table_count = 2;
    EXPECT_EQ(dispatch_lookup(0x009000, 0).function, body_a);
}

// A table at the index's limit is indexed; one entry more is searched without the index, with the same
// answers, so a huge table never costs a huge index.
TEST(DispatchSearch, TablesBeyondTheIndexLimitAreSearchedWithoutIndex) {
    static_assert(MINIHOST_DISPATCH_CAPACITY == kDispatchIndexMaxEntries + 1);
    DispatchTableGuard guard;
    std::vector<RecompDispatchEntry> table(kDispatchIndexMaxEntries + 1);
    for (uint32 i = 0; i < table.size(); ++i)
        table[i] = entry(0x008000 + i * 2, kBodies[i % 3], nullptr, kBodies[(i + 1) % 3], nullptr);
    for (uint32 count : {kDispatchIndexMaxEntries, kDispatchIndexMaxEntries + 1}) {
        install_dispatch_table(table.data(), count);
        EXPECT_EQ(dispatch_lookup_indexed(), count <= kDispatchIndexMaxEntries) << count;
        for (uint32 i : {0u, 1u, 12345u, count - 1}) {
            const uint32 target = table[i].pc24;
            EXPECT_EQ(dispatch_lookup(target, 0).function, kBodies[i % 3]) << std::hex << target;
            EXPECT_EQ(dispatch_lookup(target, 2).function, kBodies[(i + 1) % 3]) << std::hex << target;
            EXPECT_EQ(dispatch_lookup(target + 1, 0).function, nullptr) << std::hex << target;
        }
    }
}

}  // namespace
