// The simulated device-management library: what a machine description says
// comes back through every function, lists respect the caller's capacity,
// unknown ids are refused, faults fire as configured, and every call is
// traced.
#include "fixture.h"
#include "elf_symbols.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace {

using namespace tamrix::simtest;

// The machine path and trace path reach the simulator through environment variables of the whole
// process, so they outlast the test that set them. A test that depends on a machine therefore
// calls Use or UseJson before its first library call. GoogleTest builds a new fixture object for
// each test, so dir_ and the trace inside it are not shared between tests.
class ZvclTest : public ::testing::Test {
protected:
    // The trace path is stored before UseMachine runs because UseMachine exports it and then
    // reloads the simulator. It stays the same for the whole test, so a second Use in one test
    // names the same trace file.
    void Use(const std::string &machinePath)
    {
        trace_ = dir_.Path() + "/trace";
        UseMachine(machinePath, trace_);
    }
    // UseMachine takes a path, so inline JSON goes through a file in dir_ first.
    void UseJson(const std::string &json) { Use(WriteTemp(dir_, "machine.json", json)); }
    // Reads the file again at each call, so take the lines after the library calls under test, not
    // before.
    std::vector<std::string> Trace() const { return ReadLines(trace_); }

    TempDir dir_;
    std::string trace_;
};

TEST_F(ZvclTest, LibrariesPassTheProbesFileChecksAndExportExactlyTheirFunctions)
{
// Each list entry becomes its quoted name plus a comma. Two lists can therefore stand side by side
// in one initializer, and the comma left at the end is allowed there.
#define NAME_OF(ret, name, params) #name,
    std::vector<std::string> zvcl = {TAMRIX_ZVCL_REQUIRED_FUNCTIONS(NAME_OF) TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(NAME_OF)};
    std::vector<std::string> tmc = {TAMRIX_TMC_FUNCTIONS(NAME_OF)};
    std::vector<std::string> rt = {TAMRIX_RT_FUNCTIONS(NAME_OF)};
#undef NAME_OF
    // The vectors are compared element by element, so the expected names must be in sorted order
    // whatever order the function lists use.
    for (auto *list : {&zvcl, &tmc, &rt})
        std::sort(list->begin(), list->end());
    const std::string dir = TAMRIX_SIM_LIB_DIR;
    // The first element spells out std::pair because the loop deduces the element type from it;
    // the bare braces after it could not supply a type themselves.
    for (const auto &[file, expected] :
         {std::pair{"libzvcl.so", zvcl}, {"libtamrixcl.so", tmc}, {"libruntime.so", rt}}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ProbeFileCheck(dir + "/" + file), "");
        // Equality works both ways: a listed function that is not exported fails, and so does an
        // extra exported function that no list names.
        EXPECT_EQ(tamrix::sim::ExportedFunctions(dir + "/" + file), expected);
    }
}

TEST_F(ZvclTest, ReadsTheTwoCardMachineBackThroughEveryFunction)
{
    Use(Machine("duo-2card.json"));
    // The libraries are opened on the first call in the process and stay open. Changing machine is
    // therefore a matter of the reload inside Use, not of loading the libraries again.
    Platform &p = SharedPlatform();
    ASSERT_EQ(p.zvcl_init(), 0);

    // The array has 64 entries, but the second query is told 16. Both must report the same two
    // cards.
    int count = 0;
    int list[64];
    ASSERT_EQ(p.zvcl_get_card_num_list(&count, list, 64), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
    ASSERT_EQ(p.zvcl_get_card_list(&count, list, 16), 0);
    EXPECT_EQ(count, 2);

    int chips = 0;
    ASSERT_EQ(p.zvcl_get_device_num_in_card(1, &chips), 0);
    EXPECT_EQ(chips, 2);
    // This function takes its output pointer first, unlike its neighbours. Four chips on two
    // cards, two of them on card 1, put card 1 chip 1 at logic id 3 when the numbering runs on
    // from card 0 (0 and 1 there, then 2 and 3).
    int logic = -1;
    ASSERT_EQ(p.zvcl_get_device_logic_id(&logic, 1, 1), 0);
    EXPECT_EQ(logic, 3);

    zvcl_elabel_info v2{};
    ASSERT_EQ(p.zvcl_get_card_elabel_v2(1, &v2), 0);
    EXPECT_STREQ(v2.manufacturer, "Corvane");
    EXPECT_STREQ(v2.serial_number, "2102313LNU10P210001");
    // The older label query fills a different struct but must give the same serial number as the
    // v2 query for the same card.
    zvcl_elabel_info_stru v1{};
    ASSERT_EQ(p.zvcl_get_card_elabel(1, &v1), 0);
    EXPECT_STREQ(v1.serial_number, "2102313LNU10P210001");

    zvcl_pcie_info_all pcie{};
    ASSERT_EQ(p.zvcl_get_device_pcie_info_v2(0, 1, &pcie), 0);
    EXPECT_EQ(pcie.venderid, 0xE1F7u);
    EXPECT_EQ(pcie.deviceid, 0xD105u);
    EXPECT_EQ(pcie.domain, 0);
    EXPECT_EQ(pcie.bdf_busid, 0x3Cu);
    zvcl_tag_pcie_idinfo old{};
    ASSERT_EQ(p.zvcl_get_pcie_info(1, 0, &old), 0);
    EXPECT_EQ(old.bdf_busid, 0x83u);

    // The card and its chip answer with different numbers, 452 and 210, so a mix-up of the
    // per-card and per-chip queries would show even though one variable receives both.
    int power = 0;
    ASSERT_EQ(p.zvcl_mcu_get_power_info(0, &power), 0);
    EXPECT_EQ(power, 452);
    ASSERT_EQ(p.zvcl_get_device_power_info(0, 0, &power), 0);
    EXPECT_EQ(power, 210);

    // Health starts at 9, a value no check expects, so a call that returned 0 without writing its
    // output would be caught.
    unsigned board = 0, health = 9;
    ASSERT_EQ(p.zvcl_get_device_board_id(1, 0, &board), 0);
    EXPECT_EQ(board, 151u);
    zvcl_board_info boardInfo{};
    ASSERT_EQ(p.zvcl_get_device_board_info(1, 0, &boardInfo), 0);
    EXPECT_EQ(boardInfo.board_id, 151u);
    ASSERT_EQ(p.zvcl_get_device_health(0, 1, &health), 0);
    EXPECT_EQ(health, 1u);

    unsigned codes[128] = {};
    int errors = 0;
    ASSERT_EQ(p.zvcl_get_device_errorcode_v2(0, 1, &errors, codes, 128), 0);
    ASSERT_EQ(errors, 2);
    EXPECT_EQ(codes[0], 0x80E01801u);
    // The length goes in as well as out. A 0 here leaves the older query at its default limit, and
    // it comes back as the number of codes written, 2.
    int len = 0;
    ASSERT_EQ(p.zvcl_get_device_errorcode(0, 1, &errors, codes, &len), 0);
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(len, 2);
    unsigned char text[48] = {};
    ASSERT_EQ(p.zvcl_get_device_errorcode_string(0, 1, 0x80E01801u, text, 48), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "HBM single-bit ECC error corrected.");
    // The code goes in as an int here, and 0x81318003 is larger than the biggest int, so the cast
    // is explicit. The bit pattern stays the same and so still matches the chip's entry.
    ASSERT_EQ(p.zvcl_get_device_errorinfo(0, 1, static_cast<int>(0x81318003u), text, 48), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(text), "Board over-temperature."); // the chip's own text wins
    EXPECT_EQ(p.zvcl_get_device_errorcode_string(0, 1, 0x12345678u, text, 48), ZVCL_ERR_NO_INFORMATION);
    // The text has 35 characters and needs 36 bytes with its terminator. It fits the 48 bytes
    // offered above but not the 10 offered here.
    EXPECT_EQ(p.zvcl_get_device_errorcode_string(0, 1, 0x80E01801u, text, 10), ZVCL_ERR_INVALID_PARAMETER)
        << "a text that does not fit is refused, not cut";

    zvcl_chip_info chipInfo;
    // The filler contains no zero byte, so the string comparison below passes only if the library
    // writes the terminator along with the name.
    std::memset(&chipInfo, 'x', sizeof chipInfo); // the probe does not zero it
    ASSERT_EQ(p.zvcl_get_device_chip_info(0, 0, &chipInfo), 0);
    EXPECT_STREQ(chipInfo.chip_name, "520P");

    zvcl_get_memory_info_stru memory{};
    ASSERT_EQ(p.zvcl_get_device_memory_info_v3(1, 1, &memory), 0);
    EXPECT_EQ(memory.memory_size, 24576u);
    EXPECT_EQ(memory.memory_available, 22528u);
    EXPECT_EQ(memory.freq, 3200u);

    unsigned value = 0;
    ASSERT_EQ(p.zvcl_get_device_frequency(0, 0, ZVCL_FREQ_CTRL_CPU, &value), 0);
    EXPECT_EQ(value, 1900u);
    EXPECT_EQ(p.zvcl_get_device_frequency(0, 0, ZVCL_FREQ_HBM, &value), ZVCL_ERR_NOT_SUPPORT);
    std::vector<unsigned> rates;
    // Every query moves the sequence on by one. Four reads of the three values 3, 5, 4 give 3, 5,
    // 4 and then 3 again. An extra query of this usage on this chip before the loop would shift
    // the expected list.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(p.zvcl_get_device_utilization_rate(0, 0, ZVCL_USAGE_AICORE, &value), 0);
        rates.push_back(value);
    }
    EXPECT_EQ(rates, (std::vector<unsigned>{3, 5, 4, 3})) << "the sequence cycles";
    ASSERT_EQ(p.zvcl_get_device_utilization_rate(0, 0, ZVCL_USAGE_MEMORY_BANDWIDTH, &value), 0);
    EXPECT_EQ(value, 0u) << "kinds the description leaves out read 0";

    zvcl_die_id die{};
    ASSERT_EQ(p.zvcl_get_device_die_v2(0, 1, ZVCL_DIE_SOC, &die), 0);
    EXPECT_EQ(die.soc_die[0], 0x1a001u);
    EXPECT_EQ(die.soc_die[4], 0x2u);

    // The same query succeeds for one memory type and answers that it has no information for the
    // other, so a caller has to ask per type and accept a refusal.
    zvsl_ecc_info_stru ecc{};
    ASSERT_EQ(p.zvcl_get_ecc_info(0, 0, ZVCL_DEVICE_TYPE_DDR, &ecc), 0);
    EXPECT_EQ(ecc.enable_flag, 1);
    EXPECT_EQ(p.zvcl_get_ecc_info(0, 0, ZVCL_DEVICE_TYPE_HBM, &ecc), ZVCL_ERR_NO_INFORMATION);

    int temperature = 0;
    ASSERT_EQ(p.zvcl_get_device_voltage(0, 0, &value), 0);
    EXPECT_EQ(value, 85u);
    ASSERT_EQ(p.zvcl_get_device_temperature(0, 0, &temperature), 0);
    EXPECT_EQ(temperature, 45);
    // Starts at -1 because the expected answer is 0; a zero start would hide a call that wrote
    // nothing.
    zvcl_rdfx_detect_result network = -1;
    ASSERT_EQ(p.zvcl_get_device_network_health(0, 0, &network), 0);
    EXPECT_EQ(network, 0);

    char driver[64] = {};
    ASSERT_EQ(p.zvcl_get_driver_version(driver, sizeof driver), 0);
    EXPECT_STREQ(driver, "23.0.3");
    unsigned char version[64] = {};
    ASSERT_EQ(p.zvcl_get_device_component_static_version(0, 0, ZVCL_COMPONENT_TBOOT1A, version, 64), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(version), "7.1.0.2.220");
    zvcl_device_compat compat = 0;
    ASSERT_EQ(p.zvcl_get_device_compatibility(0, 0, &compat), 0);
    EXPECT_EQ(compat, ZVCL_COMPAT_OK);
    ASSERT_EQ(p.zvcl_get_driver_health(&health), 0);
    EXPECT_EQ(health, 0u);
    // errors still holds 2 from the chip query above, so reading 0 here proves that the driver
    // query writes its count even when there is nothing to list.
    ASSERT_EQ(p.zvcl_get_driver_errorcode(&errors, codes, 128), 0);
    EXPECT_EQ(errors, 0);

    unsigned char cpus[16] = {};
    ASSERT_EQ(p.zvcl_get_device_cpu_num_config(0, 0, cpus, 16), 0);
    EXPECT_EQ(cpus[0], 1); // control CPUs
    EXPECT_EQ(cpus[2], 4); // AI CPUs
    int all = 0;
    ASSERT_EQ(p.zvcl_get_all_device_count(&all), 0);
    EXPECT_EQ(all, 4);
    unsigned size = 0;
    EXPECT_EQ(p.zvcl_get_device_info(0, 0, ZVCL_MAIN_CMD_HBM, 0, nullptr, &size), ZVCL_ERR_NOT_SUPPORT);
}

TEST_F(ZvclTest, TrainingMachineAnswersEccAndCpuQueriesLikeA740Series)
{
    // The CPU query that succeeds on the two-card machine must be refused here, while the HBM ECC
    // query must succeed.
    Use(Machine("training-740a.json"));
    Platform &p = SharedPlatform();
    unsigned char cpus[16] = {};
    EXPECT_EQ(p.zvcl_get_device_cpu_num_config(0, 0, cpus, 16), ZVCL_ERR_NOT_SUPPORT);
    zvcl_ecc_info info{};
    ASSERT_EQ(p.zvcl_get_device_ecc_info(0, 0, ZVCL_DEVICE_TYPE_HBM, &info), 0);
    EXPECT_EQ(info.enable_flag, 1u);
    zvcl_ecc_common_data records[ZVCL_MULTI_ECC_RECORD_CAPACITY] = {};
    unsigned count = 0;
    ASSERT_EQ(p.zvcl_get_multi_ecc_record_info(0, &count, 2, 2, records), 0);
    ASSERT_EQ(count, 2u);
    // EXPECT_EQ takes its operands by reference, and a reference to a packed field may be
    // misaligned. The copies are ordinary aligned variables.
    const uint32_t hbmc = records[1].hbmc, bankSid = records[1].bank_sid; // packed: copy before comparing
    const uint16_t row = records[1].row;
    EXPECT_EQ(hbmc, 1u);
    EXPECT_EQ(row, 101u);
    // Only the bits under the bank mask are compared, so other bits in the same field do not
    // affect the check.
    EXPECT_EQ(bankSid & ZVCL_ECC_BANK_MASK, 3u);
    unsigned rate = 0;
    ASSERT_EQ(p.zvcl_get_device_utilization_rate(7, 0, ZVCL_USAGE_HBM, &rate), 0);
    EXPECT_EQ(rate, 2u);
}

// Lists are written up to the caller's capacity and no further; the count
// tells how many exist.
TEST_F(ZvclTest, ListsNeverExceedTheCallersCapacity)
{
    // Each list is built longer than the limit it is tested against: 20 cards against 16, 300
    // codes against 256 and 128, and 70 records against 64. Codes run from 0x1000 (4096) up to
    // 4395 and are written in decimal, since JSON has no hexadecimal numbers. The comma goes
    // before every item except the first.
    std::string cards, codes, records;
    for (int i = 0; i < 20; ++i)
        cards += std::string(i ? "," : "") + std::to_string(i);
    for (int i = 0; i < 300; ++i)
        codes += std::string(i ? "," : "") + std::to_string(0x1000 + i);
    for (int i = 0; i < 70; ++i)
        records += std::string(i ? "," : "") + "{\"hbmc\": " + std::to_string(i) + "}";
    // The card lists are given separately from the cards themselves. The machine can thus list ids
    // 0 to 19 while describing only card 0, which is the one the per-card queries below use.
    UseJson(R"({"card_list": [)" + cards + R"(], "card_num_list": [)" + cards + R"(], "driver": {"error_codes": [)" +
            codes + R"(]},
               "cards": [{"id": 0, "ecc_records": [)" +
            records + R"(],
                          "chips": [{"error_codes": [)" +
            codes + R"(]}]}]})");
    Platform &p = SharedPlatform();
    // A value that none of the lists contains, placed just past each limit. If it has changed
    // after a call, the library wrote beyond what the caller allowed.
    constexpr int kSentinel = 0x5a5a5a5a;

    // There are 17 slots for a limit of 16: slot 15 must receive card 15 and slot 16 must keep the
    // sentinel.
    std::vector<int> list(17, kSentinel);
    int count = 0;
    ASSERT_EQ(p.zvcl_get_card_list(&count, list.data(), 16), 0);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(list[15], 15);
    EXPECT_EQ(list[16], kSentinel);
    // With a capacity of 0 the call still succeeds and reports 20, so a caller can ask for the
    // size alone.
    ASSERT_EQ(p.zvcl_get_card_num_list(&count, list.data(), 0), 0);
    EXPECT_EQ(count, 20);

    std::vector<unsigned> out(257, kSentinel);
    ASSERT_EQ(p.zvcl_get_device_errorcode_v2(0, 0, &count, out.data(), 256), 0);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(out[255], 0x1000u + 255);
    EXPECT_EQ(out[256], static_cast<unsigned>(kSentinel));
    // The previous call filled slots 0 to 255, slot 128 among them. Without this refill the check
    // of the older query's 128-entry limit would find a code where it expects the sentinel.
    std::fill(out.begin(), out.end(), kSentinel);
    int len = 0; // the older query: 128 entries unless *len says less
    ASSERT_EQ(p.zvcl_get_device_errorcode(0, 0, &count, out.data(), &len), 0);
    EXPECT_EQ(len, 128);
    EXPECT_EQ(out[128], static_cast<unsigned>(kSentinel));
    len = 5;
    ASSERT_EQ(p.zvcl_get_device_errorcode(0, 0, &count, out.data(), &len), 0);
    EXPECT_EQ(len, 5);
    std::fill(out.begin(), out.end(), kSentinel);
    ASSERT_EQ(p.zvcl_get_driver_errorcode(&count, out.data(), 128), 0);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(out[128], static_cast<unsigned>(kSentinel));

    // This query is not told the array's size, so its limit has to be a fixed one. The 65th record
    // is the guard: filled with 0x5a bytes, its 32-bit field reads 0x5a5a5a5a as long as nothing
    // is written there.
    std::vector<zvcl_ecc_common_data> eccRecords(65);
    std::memset(eccRecords.data(), 0x5a, eccRecords.size() * sizeof eccRecords[0]);
    unsigned recordCount = 0;
    ASSERT_EQ(p.zvcl_get_multi_ecc_record_info(0, &recordCount, 2, 2, eccRecords.data()), 0);
    // The count is 70, more than the 64 records stored, so a caller must limit its own loop to the
    // array size rather than trust the count.
    EXPECT_EQ(recordCount, 70u);
    const uint32_t last = eccRecords[63].hbmc, beyond = eccRecords[64].hbmc;
    EXPECT_EQ(last, 63u);
    EXPECT_EQ(beyond, 0x5a5a5a5au);

    unsigned char cpus[4] = {0x5a, 0x5a, 0x5a, 0x5a};
    ASSERT_EQ(p.zvcl_get_device_cpu_num_config(0, 0, cpus, 2), 0);
    EXPECT_EQ(cpus[2], 0x5a) << "a 2-byte buffer gets 2 bytes";
}

// A component version of the buffer's size or longer fills the buffer with
// its first bytes and no terminator; a shorter one is copied terminated.
TEST_F(ZvclTest, LongComponentVersionFillsTheBufferUnterminated)
{
    const std::string version(70, '7');
    UseJson(R"({"cards": [{"id": 0, "chips": [{"versions": {"uefi": ")" + version + R"(", "imu": "1.2"}}]}]})");
    Platform &p = SharedPlatform();
    // One byte more than the 64 passed below, so that buffer[64] shows whether a terminator was
    // written past the end.
    std::vector<unsigned char> buffer(65, 0x5a);
    ASSERT_EQ(p.zvcl_get_device_component_static_version(0, 0, ZVCL_COMPONENT_UEFI, buffer.data(), 64), 0);
    // The string is built from a range of 64 bytes because there is no terminator to stop at.
    // Callers need the same care with versions this long.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 64), version.substr(0, 64));
    EXPECT_EQ(buffer[64], 0x5a);
    // The buffer is still full of sevens, so "1.2" compares equal only if its terminator is copied
    // too.
    ASSERT_EQ(p.zvcl_get_device_component_static_version(0, 0, ZVCL_COMPONENT_IMU, buffer.data(), 64), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(buffer.data()), "1.2");
}

// Every per-card and per-chip function refuses a card or chip the machine
// does not have, abnormal (negative) card entries included.
TEST_F(ZvclTest, UnknownCardsAndChipsAnswerInvalidDevice)
{
    // Card 0 has one chip and the data that the per-card calls need to succeed. Card -3 is an
    // abnormal entry with no chips.
    UseJson(R"({"cards": [{"id": 0, "mcu_power": 10, "elabel": {}, "chips": [{"power": 5}]}, {"id": -3}]})");
    Platform &p = SharedPlatform();
    int count = 0, list[4] = {};
    ASSERT_EQ(p.zvcl_get_card_list(&count, list, 4), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[1], -3) << "abnormal cards are listed as negative entries";

    unsigned u = 0;
    int i = 0;
    unsigned char text[64];
    zvcl_elabel_info v2{};
    zvcl_elabel_info_stru v1{};
    zvcl_pcie_info_all pcie{};
    zvcl_tag_pcie_idinfo tag{};
    zvcl_chip_info chip{};
    zvcl_get_memory_info_stru memory{};
    zvcl_die_id die{};
    zvsl_ecc_info_stru ecc{};
    zvcl_board_info board{};
    zvcl_ecc_info eccInfo{};
    zvcl_device_compat compat = 0;
    zvcl_rdfx_detect_result network = 0;
    unsigned codes[8];
    zvcl_ecc_common_data records[ZVCL_MULTI_ECC_RECORD_CAPACITY];
    // The lambdas capture by reference and share these output variables. Only the returned codes
    // are checked, so what one call leaves behind does not matter to the next.
    const std::vector<std::pair<const char *, std::function<int(int)>>> cardCalls = {
        {"elabel", [&](int c) { return p.zvcl_get_card_elabel(c, &v1); }},
        {"elabel_v2", [&](int c) { return p.zvcl_get_card_elabel_v2(c, &v2); }},
        {"num_in_card", [&](int c) { return p.zvcl_get_device_num_in_card(c, &i); }},
        {"mcu_power", [&](int c) { return p.zvcl_mcu_get_power_info(c, &i); }},
        {"multi_ecc", [&](int c) { return p.zvcl_get_multi_ecc_record_info(c, &u, 2, 2, records); }},
    };
    for (const auto &[name, call] : cardCalls) {
        SCOPED_TRACE(name);
        // The valid card comes first to show that the arguments themselves are acceptable. The two
        // refusals after it can then only be due to the card id.
        EXPECT_EQ(call(0), 0);
        EXPECT_EQ(call(-3), ZVCL_ERR_INVALID_DEVICE);
        EXPECT_EQ(call(5), ZVCL_ERR_INVALID_DEVICE);
    }
    // Only refusals are tried for these calls, so the remaining arguments just have to be
    // plausible. A new function that takes a card and a chip belongs in this table.
    const std::vector<std::pair<const char *, std::function<int(int, int)>>> chipCalls = {
        {"pcie_info", [&](int c, int d) { return p.zvcl_get_pcie_info(c, d, &tag); }},
        {"pcie_info_v2", [&](int c, int d) { return p.zvcl_get_device_pcie_info_v2(c, d, &pcie); }},
        {"power", [&](int c, int d) { return p.zvcl_get_device_power_info(c, d, &i); }},
        {"board_id", [&](int c, int d) { return p.zvcl_get_device_board_id(c, d, &u); }},
        {"health", [&](int c, int d) { return p.zvcl_get_device_health(c, d, &u); }},
        {"errorcode", [&](int c, int d) { return p.zvcl_get_device_errorcode(c, d, &i, codes, &i); }},
        {"errorinfo", [&](int c, int d) { return p.zvcl_get_device_errorinfo(c, d, 1, text, 48); }},
        {"chip_info", [&](int c, int d) { return p.zvcl_get_device_chip_info(c, d, &chip); }},
        {"memory", [&](int c, int d) { return p.zvcl_get_device_memory_info_v3(c, d, &memory); }},
        {"frequency", [&](int c, int d) { return p.zvcl_get_device_frequency(c, d, ZVCL_FREQ_CTRL_CPU, &u); }},
        {"utilization", [&](int c, int d) { return p.zvcl_get_device_utilization_rate(c, d, 2, &u); }},
        {"die", [&](int c, int d) { return p.zvcl_get_device_die_v2(c, d, ZVCL_DIE_SOC, &die); }},
        {"errorcode_v2", [&](int c, int d) { return p.zvcl_get_device_errorcode_v2(c, d, &i, codes, 8); }},
        {"errorcode_string", [&](int c, int d) { return p.zvcl_get_device_errorcode_string(c, d, 1, text, 48); }},
        {"ecc", [&](int c, int d) { return p.zvcl_get_ecc_info(c, d, 0, &ecc); }},
        {"voltage", [&](int c, int d) { return p.zvcl_get_device_voltage(c, d, &u); }},
        {"temperature", [&](int c, int d) { return p.zvcl_get_device_temperature(c, d, &i); }},
        {"network", [&](int c, int d) { return p.zvcl_get_device_network_health(c, d, &network); }},
        {"board_info", [&](int c, int d) { return p.zvcl_get_device_board_info(c, d, &board); }},
        {"device_info", [&](int c, int d) { return p.zvcl_get_device_info(c, d, 12, 0, text, &u); }},
        {"static_version", [&](int c, int d) { return p.zvcl_get_device_component_static_version(c, d, 3, text, 64); }},
        {"compat", [&](int c, int d) { return p.zvcl_get_device_compatibility(c, d, &compat); }},
        {"cpu_config", [&](int c, int d) { return p.zvcl_get_device_cpu_num_config(c, d, text, 16); }},
        {"logic_id", [&](int c, int d) { return p.zvcl_get_device_logic_id(&i, c, d); }},
        {"ecc_info", [&](int c, int d) { return p.zvcl_get_device_ecc_info(c, d, 2, &eccInfo); }},
    };
    // The three cases differ in what is missing: a chip on an existing card, the whole card, and a
    // card that is listed but abnormal.
    for (const auto &[name, call] : chipCalls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(0, 1), ZVCL_ERR_INVALID_DEVICE);
        EXPECT_EQ(call(1, 0), ZVCL_ERR_INVALID_DEVICE);
        EXPECT_EQ(call(-3, 0), ZVCL_ERR_INVALID_DEVICE);
    }
}

TEST_F(ZvclTest, FaultsFireAfterNCallsForMCalls)
{
    // The first rule names its target by card and chip, the second by logic device id, and the
    // third names none. The last two have no "after" or "count", so they apply from the first call
    // onwards.
    UseJson(R"({"cards": [{"id": 0, "chips": [{}, {}]}],
                "faults": [{"function": "zvcl_get_device_health", "card": 0, "chip": 1,
                            "result": -8005, "after": 1, "count": 2},
                           {"function": "zvcl_get_device_temperature", "device": 0, "result": 7},
                           {"function": "zvcl_get_all_device_count", "result": -8002}]})");
    Platform &p = SharedPlatform();
    unsigned health = 0;
    std::vector<int> results;
    for (int n = 0; n < 4; ++n)
        results.push_back(p.zvcl_get_device_health(0, 1, &health));
    // With "after" 1 and "count" 2, the first call passes, the second and third return -8005, and
    // the fourth passes again.
    EXPECT_EQ(results, (std::vector<int>{0, -8005, -8005, 0}));
    EXPECT_EQ(p.zvcl_get_device_health(0, 0, &health), 0) << "another chip is not hit";

    int temperature = 0;
    EXPECT_EQ(p.zvcl_get_device_temperature(0, 0, &temperature), 7) << "a rule by logic device id";
    EXPECT_EQ(p.zvcl_get_device_temperature(0, 0, &temperature), 7) << "without a count it keeps failing";
    EXPECT_EQ(p.zvcl_get_device_temperature(0, 1, &temperature), 0);
    int all = -1;
    EXPECT_EQ(p.zvcl_get_all_device_count(&all), -8002);
    EXPECT_EQ(all, -1) << "a failing call writes nothing";

    const std::vector<std::string> lines = Trace();
    // Five calls hit a rule: two on health, two on temperature and one on the device count. Calls
    // that passed carry no fault mark.
    const auto faulted = std::count_if(lines.begin(), lines.end(),
                                       [](const std::string &l) { return l.find(" fault") != std::string::npos; });
    EXPECT_EQ(faulted, 5);
}

// Every function of the library answers a fault rule's code, whatever its
// arguments would otherwise give.
TEST_F(ZvclTest, EveryFunctionCanBeMadeToFail)
{
    std::string rules;
// Adds one rule object per listed function, with a comma before each except the first. The name is
// pasted between raw string pieces, which the compiler joins into one literal.
#define RULE(ret, name, params)                                                                                        \
    rules += std::string(rules.empty() ? "" : ",") + R"({"function": ")" #name R"(", "result": 4242})";
    TAMRIX_ZVCL_REQUIRED_FUNCTIONS(RULE)
    TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(RULE)
#undef RULE
    UseJson(R"({"cards": [{"id": 0, "chips": [{}]}], "faults": [)" + rules + "]}");
    Platform &p = SharedPlatform();
    int i = 0;
    unsigned u = 0;
    // One zeroed buffer serves as the output for every struct type. That works because a call that
    // hits a fault rule writes nothing, so the pointer only has to be valid and its type only has
    // to satisfy the signature.
    unsigned char bytes[2048] = {};
    auto *any = reinterpret_cast<void *>(bytes);
    const std::vector<std::function<int()>> calls = {
        [&] { return p.zvcl_init(); },
        [&] { return p.zvcl_get_card_num_list(&i, &i, 1); },
        [&] { return p.zvcl_get_card_elabel(0, static_cast<zvcl_elabel_info_stru *>(any)); },
        [&] { return p.zvcl_get_device_num_in_card(0, &i); },
        [&] { return p.zvcl_get_pcie_info(0, 0, static_cast<zvcl_tag_pcie_idinfo *>(any)); },
        [&] { return p.zvcl_get_device_pcie_info_v2(0, 0, static_cast<zvcl_pcie_info_all *>(any)); },
        [&] { return p.zvcl_mcu_get_power_info(0, &i); },
        [&] { return p.zvcl_get_device_power_info(0, 0, &i); },
        [&] { return p.zvcl_get_device_board_id(0, 0, &u); },
        [&] { return p.zvcl_get_device_health(0, 0, &u); },
        [&] { return p.zvcl_get_device_errorcode(0, 0, &i, &u, &i); },
        [&] { return p.zvcl_get_device_errorinfo(0, 0, 1, bytes, 48); },
        [&] { return p.zvcl_get_device_chip_info(0, 0, static_cast<zvcl_chip_info *>(any)); },
        [&] { return p.zvcl_get_card_list(&i, &i, 1); },
        [&] { return p.zvcl_get_device_memory_info_v3(0, 0, static_cast<zvcl_get_memory_info_stru *>(any)); },
        [&] { return p.zvcl_get_device_frequency(0, 0, 2, &u); },
        [&] { return p.zvcl_get_device_utilization_rate(0, 0, 2, &u); },
        [&] { return p.zvcl_get_device_die_v2(0, 0, 1, static_cast<zvcl_die_id *>(any)); },
        [&] { return p.zvcl_get_device_errorcode_v2(0, 0, &i, &u, 1); },
        [&] { return p.zvcl_get_device_errorcode_string(0, 0, 1, bytes, 48); },
        [&] { return p.zvcl_get_ecc_info(0, 0, 0, static_cast<zvsl_ecc_info_stru *>(any)); },
        [&] { return p.zvcl_get_device_voltage(0, 0, &u); },
        [&] { return p.zvcl_get_device_temperature(0, 0, &i); },
        [&] { return p.zvcl_get_device_network_health(0, 0, &i); },
        [&] { return p.zvcl_get_device_board_info(0, 0, static_cast<zvcl_board_info *>(any)); },
        [&] { return p.zvcl_get_device_info(0, 0, 12, 0, any, &u); },
        [&] { return p.zvcl_get_driver_version(reinterpret_cast<char *>(bytes), 64); },
        [&] { return p.zvcl_get_device_component_static_version(0, 0, 3, bytes, 64); },
        [&] { return p.zvcl_get_device_compatibility(0, 0, &i); },
        [&] { return p.zvcl_get_driver_health(&u); },
        [&] { return p.zvcl_get_driver_errorcode(&i, &u, 1); },
        [&] { return p.zvcl_get_device_cpu_num_config(0, 0, bytes, 16); },
        [&] { return p.zvcl_get_device_logic_id(&i, 0, 0); },
        [&] { return p.zvcl_get_card_elabel_v2(0, static_cast<zvcl_elabel_info *>(any)); },
        [&] { return p.zvcl_get_all_device_count(&i); },
        [&] { return p.zvcl_get_multi_ecc_record_info(0, &u, 2, 2, static_cast<zvcl_ecc_common_data *>(any)); },
        [&] { return p.zvcl_get_device_ecc_info(0, 0, 2, static_cast<zvcl_ecc_info *>(any)); },
    };
    // A function added to the lists but not to this table stops the test here. Only the totals are
    // compared, so keep exactly one entry per function. The number printed on a failure is the
    // position in the table, with zvcl_init as 0.
    ASSERT_EQ(calls.size(), static_cast<size_t>(ZVCL_REQUIRED_FUNCTION_COUNT + ZVCL_OPTIONAL_FUNCTION_COUNT));
    for (size_t n = 0; n < calls.size(); ++n)
        EXPECT_EQ(calls[n](), 4242) << "call " << n;
}

TEST_F(ZvclTest, TraceRecordsEveryCallWithArgumentsAndResultInOrder)
{
    Use(Machine("duo-2card.json"));
    Platform &p = SharedPlatform();
    unsigned health = 0;
    int count = 0;
    int list[4];
    // Return values are ignored on purpose, since the trace has to show them.
    p.zvcl_init();
    p.zvcl_get_card_list(&count, list, 4);
    p.zvcl_get_device_health(0, 1, &health);
    p.zvcl_get_device_health(5, 0, &health);
    std::vector<std::string> calls;
    // Each line starts with a process id and a sequence number, which are cut off so that the rest
    // can be compared as fixed text. getline leaves the space after the number in place, and
    // substr(1) drops it; a line with nothing after the number would make substr throw.
    for (const std::string &line : Trace()) {
        std::istringstream in(line);
        std::string pid, seq;
        in >> pid >> seq;
        std::string rest;
        std::getline(in, rest);
        calls.push_back(rest.substr(1));
    }
    // Pointers are traced as the word ptr, so the text does not depend on addresses. Output values
    // follow the result, and "written" is the number stored as opposed to the number that exist.
    // The refused call on card 5 shows no output values.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "zvcl_init() = 0",
                         "zvcl_get_card_list(ptr, ptr, 4) = 0 count=2 written=2",
                         "zvcl_get_device_health(0, 1, ptr) = 0 health=1",
                         "zvcl_get_device_health(5, 0, ptr) = -8007",
                     }));
}

TEST_F(ZvclTest, BrokenDescriptionFailsEveryCallAndSaysWhy)
{
    // The misspelt key is the only error. Loading does not throw here; the error is kept and shows
    // up as ZVCL_ERR_INNER from the calls that follow.
    UseJson(R"({"cards": [{"id": 0, "chips": [{"voltag": 3}]}]})");
    Platform &p = SharedPlatform();
    EXPECT_EQ(p.zvcl_init(), ZVCL_ERR_INNER);
    int count = 0;
    EXPECT_EQ(p.zvcl_get_card_list(&count, nullptr, 0), ZVCL_ERR_INNER);
    const std::vector<std::string> lines = Trace();
    // Asserted rather than expected because the next lines read lines[0], which does not exist in
    // an empty trace.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("machine-error"), std::string::npos);
    EXPECT_NE(lines[0].find("cards[0].chips[0]: unknown key"), std::string::npos) << lines[0];
}

TEST(MachineDescription, RejectsWhatItCannotMean)
{
    // Each entry pairs a description with a fragment of the message it must cause. The fragment
    // ties the rejection to the intended rule, so an input refused for some other reason still
    // fails. A host path containing ".." gives the same message as a relative one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"cards": [{"id": 0}, {"id": 0}]})", "card id used twice"},
        {R"({"cards": [{"id": -1, "chips": [{}]}]})", "abnormal"},
        {R"({"cards": [{"id": 0, "chips": [{"logic_id": 2}, {"logic_id": 2}]}]})", "logic id used twice"},
        {R"({"faults": [{"function": "zvcl_get_health", "result": 1}]})", "no platform function"},
        {R"({"omit_symbols": ["tmcrtMallocc"]})", "no platform function"},
        {R"({"cards": [{"id": 0, "chips": [{"pcie": {"address": "3b:00.0"}}]}]})", "PCI address"},
        {R"({"cards": [{"id": 0, "chips": [{"utilization": {"gpu": 3}}]}]})", "unknown usage kind"},
        {R"({"runtime": {"links": {"h2d": {"gbps": -1}}}})", "negative"},
        {R"({"cards": [{"id": 0, "chips": [{"board_id": "0x1g"}]}]})", "expected an integer"},
        {R"({"host": {"files": {"etc/x": "a"}}})", "absolute"},
        {R"({"host": {"files": {"/etc/../x": "a"}}})", "absolute"},
        {R"({"cards": [)", "not valid JSON"},
    };
    for (const auto &[json, message] : cases) {
        SCOPED_TRACE(json);
        // ParseMachine is called directly, without the environment or a reload. An accepted
        // description is recorded as a failure and the loop goes on to the next case; SCOPED_TRACE
        // prints the JSON concerned.
        try {
            tamrix::sim::ParseMachine(json);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// A copy of the libraries without chosen functions: dlsym no longer finds
// them, everything else still works (the "library incomplete" paths).
TEST_F(ZvclTest, VariantWithoutChosenFunctionsHidesOnlyThose)
{
    Use(Machine("duo-2card.json"));
    // Two of the names left out are longer forms of functions that must remain:
    // zvcl_get_card_elabel_v2 and tmcrtMemsetAsync. This shows that names are matched whole and
    // not by prefix.
    tamrix::sim::InstallLibraries(TAMRIX_SIM_LIB_DIR, dir_.Path() + "/lib64",
                                  {"zvcl_get_card_elabel_v2", "zvcl_get_device_info", "tmcrtMemsetAsync"});
    // A second set of bindings beside the shared one. Binding stores whatever dlsym returns, so a
    // function left out is a null pointer and must be tested before it is called. This local
    // object closes its handles before the fixture, and with it dir_, is destroyed.
    Platform variant(dir_.Path() + "/lib64");
    EXPECT_EQ(variant.zvcl_get_card_elabel_v2, nullptr);
    EXPECT_EQ(variant.zvcl_get_device_info, nullptr);
    EXPECT_EQ(variant.tmcrtMemsetAsync, nullptr);
    // These pointers are asserted so that the call below never goes through a null one.
    ASSERT_NE(variant.zvcl_get_card_elabel, nullptr);
    ASSERT_NE(variant.tmcrtMemset, nullptr);
    zvcl_elabel_info_stru v1{};
    EXPECT_EQ(variant.zvcl_get_card_elabel(0, &v1), 0);
    EXPECT_STREQ(v1.manufacturer, "Corvane");
    EXPECT_EQ(ProbeFileCheck(dir_.Path() + "/lib64/libzvcl.so"), "");
    // A name that is not a platform function is refused, so a typing error in a test cannot
    // quietly produce a complete library.
    EXPECT_THROW(tamrix::sim::InstallLibraries(TAMRIX_SIM_LIB_DIR, dir_.Path() + "/other", {"zvcl_no_such"}),
                 std::runtime_error);
}

// The parameter is a file name. These tests work on the parsed description alone, so they need
// neither the libraries nor the ZvclTest fixture.
class ShippedMachine : public ::testing::TestWithParam<const char *> {};

// Every shipped description parses, lists its cards and chips consistently,
// and yields a fixture tree.
TEST_P(ShippedMachine, ParsesAndBuildsATree)
{
    const tamrix::sim::Machine m = tamrix::sim::LoadMachineFile(Machine(GetParam()));
    EXPECT_FALSE(m.description.empty());
    ASSERT_FALSE(m.chips.empty());
    // The machine holds its chips twice, under their cards and in one flat list. The totals must
    // agree, or code that walks one would miss chips that code walking the other sees.
    size_t chips = 0;
    for (const auto &card : m.cards)
        chips += card.chips.size();
    EXPECT_EQ(chips, m.chips.size());
    for (const auto &chip : m.chips) {
        EXPECT_NE(chip.boardInfo.board_id, 0u);
        EXPECT_FALSE(chip.name.empty());
        EXPECT_FALSE(chip.peakOpsPerSecond.empty());
    }
    // A directory of its own, because this fixture has none. Only the mounts file is checked, as a
    // sign that the tree was written.
    TempDir dir;
    tamrix::sim::WriteFixtureTree(m, dir.Path());
    EXPECT_FALSE(ReadFile(dir.Path() + "/mounts").empty());
}

// Each name here becomes a separate test. A new description is covered only once its file name is
// added to this list.
INSTANTIATE_TEST_SUITE_P(All, ShippedMachine,
                         ::testing::Values("inference-2card.json", "inference-5210.json", "training-740a.json",
                                           "a2-server.json", "a2-480.json", "soc-140i-dk-a2.json",
                                           "soc-140-5200-rc.json", "soc-140i-soc-a1.json", "aarch64-480-5200.json"));

} // namespace
