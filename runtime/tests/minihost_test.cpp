// The minimal host is what every runtime test stands on: its table, event delivery and answers must behave
// as the runtime expects of the real components.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "minihost.h"

// Tests here change fields of the shared g_minihost, so SetUp calls minihost_reset before each
// one.
class MinihostTest : public ::testing::Test {
  protected:
    void SetUp() override { minihost_reset(); }
};

TEST_F(MinihostTest, RunnerTableHasFiftyEntriesAndTheSizeAndCapabilitiesTheTestSets) {
    // Only ABI version 2 gets a table; versions 1 and 3 get null.
    EXPECT_EQ(qv_runner_get_api(1), nullptr);
    EXPECT_EQ(qv_runner_get_api(3), nullptr);
    const SnesRunnerApi *api = qv_runner_get_api(2);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->abi_version, 2u);
    EXPECT_EQ(api->struct_size, sizeof(SnesRunnerApi));
    EXPECT_EQ(api->capabilities, QV_RUNNER_CAPABILITY_EVENTS);
    void *entries[QV_RUNNER_API_ENTRY_COUNT];
    // The entries are read as raw pointers starting 16 bytes into the table, past the header
    // fields checked above, and every one must be set.
    memcpy(entries, reinterpret_cast<const char *>(api) + 16, sizeof(entries));
    for (void *entry : entries) EXPECT_NE(entry, nullptr);

    // The header is filled from g_minihost on each call, so a later qv_runner_get_api reports the
    // new values, and runner_api_unavailable makes it return null.
    g_minihost.runner_api_struct_size = 144;
    g_minihost.runner_capabilities = 0;
    api = qv_runner_get_api(2);
    EXPECT_EQ(api->struct_size, 144u);
    EXPECT_EQ(api->capabilities, 0u);
    g_minihost.runner_api_unavailable = true;
    EXPECT_EQ(qv_runner_get_api(2), nullptr);
}

TEST_F(MinihostTest, TableEntriesCountCallsAndAnswerWhatTheTestSets) {
    const SnesRunnerApi *api = qv_runner_get_api(2);
    // query_apu_state is entry 45 and answers QV_RESULT_UNSUPPORTED until runner_entry_answer[45]
    // is set; runner_entry_calls[45] counts both calls while entry 46 stays at zero.
    EXPECT_EQ(api->query_apu_state(nullptr, nullptr, nullptr), QV_RESULT_UNSUPPORTED);
    g_minihost.runner_entry_answer[45] = QV_RESULT_BUSY;
    EXPECT_EQ(api->query_apu_state(nullptr, nullptr, nullptr), QV_RESULT_BUSY);
    EXPECT_EQ(g_minihost.runner_entry_calls[45], 2u);
    EXPECT_EQ(g_minihost.runner_entry_calls[46], 0u);
}

namespace {
// Holds a copy of each delivered event and the handle passed with it; remember reaches it through
// user_data.
struct Seen {
    std::vector<QvRunnerEvent> events;
    QvRunnerHandle *handle = nullptr;
};
void remember(void *user, QvRunnerHandle *handle, const QvRunnerEvent *event) {
    Seen *seen = static_cast<Seen *>(user);
    seen->handle = handle;
    seen->events.push_back(*event);
}
}  // namespace

TEST_F(MinihostTest, SubscriptionsSetTheMaskAndReceiveStampedEvents) {
    Snes *machine = snes_init(g_ram);
    ASSERT_NE(machine, nullptr);
    const SnesRunnerApi *api = qv_runner_get_api(2);
    Seen seen;
    QvEventSubscription subscription{};
    subscription.struct_size = sizeof(subscription);
    subscription.event_mask = QV_EVENT_MASK_MEMORY_WRITE | QV_EVENT_MASK_ERROR;
    subscription.callback = remember;
    subscription.user_data = &seen;
    uint64 id = 0;
    ASSERT_EQ(api->subscribe_events(qv_runner_handle(machine), &subscription, &id), QV_RESULT_OK);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(g_qv_runner_event_mask, QV_EVENT_MASK_MEMORY_WRITE | QV_EVENT_MASK_ERROR);

    qv_runner_emit_memory_write(machine, QV_MEMORY_WRAM, 0x1234, 1, 2, 1);
    qv_runner_emit_frame_boundary(machine, 0, "frame");  // not wanted
    QvRunnerEvent built{};
    built.type = QV_EVENT_ERROR;
    qv_runner_emit_event(machine, QV_EVENT_MASK_ERROR, &built);
    // Only the memory write and the error match the mask, yet event_count counts all three emits.
    // Delivered copies carry struct_size 144 and distinct serials, while the log keeps record 2 as
    // built.
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.handle, qv_runner_handle(machine));
    EXPECT_EQ(seen.events[0].struct_size, 144u);
    EXPECT_EQ(seen.events[0].address, 0x1234u);
    EXPECT_NE(seen.events[0].serial, seen.events[1].serial);
    EXPECT_EQ(g_minihost.event_count, 3u);
    EXPECT_EQ(minihost_event(2).event.struct_size, 0u) << "the log keeps the record as the caller built it";

    qv_runner_clear_event_subscriptions(machine);
    EXPECT_EQ(g_qv_runner_event_mask, 0u);
    snes_free(machine);
}

TEST_F(MinihostTest, MachineCreationCanBeRefusedAndReleaseAcceptsNull) {
    // The refused snes_init call still counts, and so does the free of null, giving two of each.
    g_minihost.fail_snes_init = true;
    EXPECT_EQ(snes_init(g_ram), nullptr);
    g_minihost.fail_snes_init = false;
    Snes *machine = snes_init(g_ram);
    ASSERT_NE(machine, nullptr);
    EXPECT_NE(machine->cpu, nullptr);
    EXPECT_NE(machine->cart, nullptr);
    EXPECT_EQ(machine->cart->snes, machine);
    EXPECT_EQ(machine->ram, g_ram);
    snes_free(machine);
    snes_free(nullptr);
    EXPECT_EQ(g_minihost.snes_init_calls, 2);
    EXPECT_EQ(g_minihost.snes_free_calls, 2);
}

TEST_F(MinihostTest, RomPtrGivesAReadableByteForEveryAddress) {
    // Stepping by 0x1111 samples the whole 24-bit space; bank 0x00 and bank 0x01 at 0x8000 must
    // give different bytes.
    for (uint32 address = 0; address < 0x1000000; address += 0x1111) EXPECT_NE(RomPtr(address), nullptr);
    EXPECT_NE(minihost_rom_byte(0x008000), minihost_rom_byte(0x018000));
    const uint8 image[3] = {1, 2, 3};
    // Address 4 lies past the 3-byte image, yet it still reads image[1].
    g_minihost.rom_image = image;
    g_minihost.rom_image_size = 3;
    EXPECT_EQ(*RomPtr(4), 2);
}

TEST_F(MinihostTest, TheABusIsOneFlatArrayWhoseStartRegistersReachTheDmaUnit) {
    Snes *machine = snes_init(g_ram);
    ASSERT_NE(machine, nullptr);
    // Writes land in minihost_a_bus at the full 24-bit address, not in g_ram, and a null machine
    // still reads that array.
    snes_write(machine, 0x7E1234, 0x5A);
    snes_write(machine, 0xC0FFFF, 0xA5);
    snes_write(machine, 0x40420B, 0x01);  // not a system bank: plain memory
    EXPECT_EQ(snes_read(machine, 0x7E1234), 0x5A);
    EXPECT_EQ(minihost_a_bus[0xC0FFFF], 0xA5);
    EXPECT_EQ(snes_read(nullptr, 0x40420B), 0x01);
    EXPECT_EQ(g_ram[0x1234], 0) << "the A bus is not the work RAM";
    EXPECT_FALSE(machine->dma->dmaBusy);

    // In banks 0x80 and 0x00, 0x420B starts one DMA channel per bit (0x03: channels 0 and 1) and
    // 0x420C one HDMA channel per bit (0x80: channel 7); neither write is stored.
    snes_write(machine, 0x80420B, 0x03);
    EXPECT_TRUE(machine->dma->dmaBusy);
    EXPECT_TRUE(machine->dma->channel[0].dmaActive && machine->dma->channel[1].dmaActive);
    snes_write(machine, 0x00420C, 0x80);
    EXPECT_TRUE(machine->dma->channel[7].hdmaActive);
    EXPECT_EQ(minihost_a_bus[0x80420B] | minihost_a_bus[0x00420C], 0);
    snes_write(nullptr, 0x00420B, 0x01);  // without a machine the write goes nowhere

    minihost_reset();
    EXPECT_EQ(snes_read(machine, 0x7E1234), 0);
    snes_free(machine);
}

TEST_F(MinihostTest, TheBBusAnswersWhatTheTestSetAndLogsEveryAccess) {
    // register_answer is indexed by the full 0x21xx register while the B-bus calls take the low
    // byte; the log keeps each access's kind, address as passed, and value.
    g_minihost.register_answer[0x2118] = 0x77;
    EXPECT_EQ(snes_readBBus(nullptr, 0x18), 0x77);
    snes_writeBBus(nullptr, 0x19, 0x42);
    ASSERT_EQ(g_minihost.register_call_count, 2u);
    EXPECT_EQ(minihost_register_call(0).kind, MinihostCall::ReadBBus);
    EXPECT_EQ(minihost_register_call(0).value, 0x77);
    EXPECT_EQ(minihost_register_call(1).kind, MinihostCall::WriteBBus);
    EXPECT_EQ(minihost_register_call(1).address, 0x19);
    EXPECT_EQ(minihost_register_call(1).value, 0x42);
}

TEST_F(MinihostTest, SwapInputBitsReversesTheHostWord) {
    // The bits come back in reverse order: 0x0A05, 0000 1010 0000 0101, becomes 1010 0000 0101
    // 0000, which is 0xA050.
    EXPECT_EQ(SwapInputBits(0x0001), 0x8000);
    EXPECT_EQ(SwapInputBits(0x0A05), 0xA050);
    EXPECT_EQ(SwapInputBits(0xFFFF), 0xFFFF);
    EXPECT_EQ(SwapInputBits(0x0000), 0x0000);
}
