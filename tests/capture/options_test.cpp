// capture's command line.
#include "apps/capture/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace drivercap::capture_app {
namespace {

std::optional<options> parse(std::vector<const char*> words, std::string* error = nullptr) {
    words.insert(words.begin(), "capture");
    std::string message;
    auto result = parse_options(static_cast<int>(words.size()), words.data(), message);
    if (error != nullptr) *error = message;
    return result;
}

// A table row's words, to name the row.
std::string joined(const std::vector<const char*>& words) {
    std::string text;
    for (const char* word : words) text += std::string(word) + " ";
    return text;
}

TEST(CaptureOptions, DefaultsAndEveryOption) {
    const auto defaults = parse({});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->device, "");
    EXPECT_EQ(defaults->count, 0);
    EXPECT_EQ(defaults->snapshot, 262144);  // tcpdump's
    EXPECT_EQ(defaults->timeout_ms, 50) << "a lone packet shows as soon as with tcpdump";
    EXPECT_FALSE(defaults->immediate);
    EXPECT_EQ(defaults->stamps, time_stamps::seconds);
    EXPECT_FALSE(defaults->packet_buffered);
    EXPECT_EQ(defaults->buffer_kib, 2048) << "tcpdump's default buffer";
    EXPECT_TRUE(defaults->promiscuous);
    EXPECT_EQ(defaults->output, "");
    EXPECT_EQ(defaults->expression, "");
    EXPECT_EQ(defaults->chosen, action::capture);
    EXPECT_EQ(defaults->link_type, "");
    EXPECT_EQ(defaults->input, "");

    const auto all =
        parse({"-i", "lo", "-c", "5", "-s", "60", "--read-timeout", "0", "-B", "2048", "-p", "-U",
               "--immediate-mode", "-l", "-w", "out.pcap", "udp", "port", "53"});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->device, "lo");
    EXPECT_EQ(all->count, 5);
    EXPECT_EQ(all->snapshot, 60);
    // As tcpdump, -s 0 is the largest snapshot length.
    const auto largest = parse({"-s", "0"});
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->snapshot, 262144);
    EXPECT_EQ(all->timeout_ms, 0);
    EXPECT_EQ(all->buffer_kib, 2048);
    EXPECT_FALSE(all->promiscuous);
    EXPECT_TRUE(all->packet_buffered);
    EXPECT_TRUE(all->immediate);
    EXPECT_EQ(all->output, "out.pcap");
    EXPECT_EQ(all->expression, "udp port 53");
}

// As tcpdump: each -t, alone or bundled, adds one to the format's number;
// the read timeout is a long option.
TEST(CaptureOptions, TimeStampsAndTheReadTimeout) {
    struct row {
        std::vector<const char*> words;
        time_stamps stamps;
        int timeout_ms;
        std::string expression;
    };
    const row rows[] = {
        {{"-t"}, time_stamps::none, 50, ""},
        {{"-tt"}, time_stamps::seconds, 50, ""},
        {{"-t", "-t", "-t"}, time_stamps::since_previous, 50, ""},
        {{"-ntttt", "udp"}, time_stamps::date_and_time, 50, "udp"},
        {{"-ttttt"}, time_stamps::since_first, 50, ""},
        {{"-tc", "1", "-tt"}, time_stamps::since_previous, 50, ""},
        // What -t took before is the expression's now, as in tcpdump.
        {{"-t", "0"}, time_stamps::none, 50, "0"},
        {{"-t", "udp"}, time_stamps::none, 50, "udp"},
        {{"--read-timeout", "1000"}, time_stamps::seconds, 1000, ""},
        {{"--read-timeout=0", "tcp"}, time_stamps::seconds, 0, "tcp"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(joined(r.words));
        const auto parsed = parse(r.words);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->stamps, r.stamps);
        EXPECT_EQ(parsed->timeout_ms, r.timeout_ms);
        EXPECT_EQ(parsed->expression, r.expression);
    }
}

TEST(CaptureOptions, TheProgramIsNamedAsItWasStarted) {
    EXPECT_EQ(program_name_of("/usr/local/bin/drivercap-capture"), "drivercap-capture");
    EXPECT_EQ(program_name_of("capture"), "capture");
    EXPECT_EQ(program_name_of("C:\\drivercap\\capture.exe"), "capture");
    EXPECT_EQ(program_name_of("CAPTURE.EXE"), "CAPTURE");
    EXPECT_EQ(program_name_of(".exe"), ".exe");
    EXPECT_EQ(program_name_of(""), "capture");
    EXPECT_EQ(program_name_of(nullptr), "capture");
    std::vector<const char*> words = {"/opt/dc/bin/drivercap-capture", "-x"};
    std::string error;
    EXPECT_FALSE(parse_options(2, words.data(), error));
    EXPECT_EQ(error.rfind("unknown option -x; usage: drivercap-capture [", 0), 0u) << error;
}

TEST(CaptureOptions, FilesLinkTypesAndActions) {
    const auto reading = parse({"-r", "in.pcap", "-y", "EN10MB", "-w", "-", "tcp"});
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->input, "in.pcap");
    EXPECT_EQ(reading->link_type, "EN10MB");
    EXPECT_EQ(reading->output, "-");
    EXPECT_EQ(reading->chosen, action::capture);

    struct row {
        std::vector<const char*> words;
        action chosen;
    };
    const row rows[] = {
        {{"-D"}, action::list_devices},
        {{"-L", "-i", "eth0"}, action::list_link_types},
        {{"-L", "-D"}, action::list_devices},  // -D is answered first, as by tcpdump
        {{"-h"}, action::help},
        {{"--help"}, action::help},
        {{"--version"}, action::version},
        // They end the parse: what follows is not judged.
        {{"-i", "lo", "-h", "-x", "-c"}, action::help},
        {{"--version", "--bogus"}, action::version},
        // As in tcpdump, an option after the expression is an option.
        {{"udp", "-h"}, action::help},
        {{"udp", "-D"}, action::list_devices},
        {{"-pD"}, action::list_devices},
        {{"--", "-D"}, action::capture},
    };
    for (const row& r : rows) {
        const auto parsed = parse(r.words);
        ASSERT_TRUE(parsed) << r.words[0];
        EXPECT_EQ(parsed->chosen, r.chosen) << r.words[0];
    }
}

// As tcpdump reads its command line: options anywhere until "--", short
// options bundled, a value in the rest of its word or in the next word.
TEST(CaptureOptions, OptionsStandAnywhereAndBundleAsInTcpdump) {
    struct row {
        std::vector<const char*> words;
        std::string expression;
        long count;
        std::string device;
        bool promiscuous;
        std::string input;
    };
    const row rows[] = {
        {{"udp", "-c", "5"}, "udp", 5, "", true, ""},
        {{"-r", "f.pcap", "udp", "-c", "1"}, "udp", 1, "", true, "f.pcap"},
        {{"udp", "port", "-i", "lo", "53"}, "udp port 53", 0, "lo", true, ""},
        {{"-c2"}, "", 2, "", true, ""},
        {{"-pc", "3"}, "", 3, "", false, ""},
        {{"-pc3", "tcp"}, "tcp", 3, "", false, ""},
        {{"-ni", "lo"}, "", 0, "lo", true, ""},
        {{"-nnpilo"}, "", 0, "lo", false, ""},
        {{"-i", "-c"}, "", 0, "-c", true, ""},  // a value is the next word, whatever it is
        {{"-c", "5", "--", "-p"}, "-p", 5, "", true, ""},
        {{"--", "udp", "-c", "5"}, "udp -c 5", 0, "", true, ""},
        {{"-", "x"}, "- x", 0, "", true, ""},
        {{"-w", "-", "tcp"}, "tcp", 0, "", true, ""},
        {{"-n", "-r", "-"}, "", 0, "", true, "-"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(joined(r.words));
        const auto parsed = parse(r.words);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->expression, r.expression);
        EXPECT_EQ(parsed->count, r.count);
        EXPECT_EQ(parsed->device, r.device);
        EXPECT_EQ(parsed->promiscuous, r.promiscuous);
        EXPECT_EQ(parsed->input, r.input);
        EXPECT_EQ(parsed->chosen, action::capture);
    }
}

TEST(CaptureOptions, BadWordsAreRefusedWithTheirReason) {
    struct row {
        std::vector<const char*> words;
        const char* message;
    };
    const row rows[] = {
        {{"-x"}, "unknown option -x; usage: capture"},
        {{"-pq", "1"}, "unknown option -q; usage: capture"},
        {{"-pc"}, "option -c needs a value; usage: capture"},
        {{"udp", "-c"}, "option -c needs a value; usage: capture"},
        // Bundled, the value is the rest of the word: "-c2x" is no count.
        {{"-c2x"}, "invalid packet count '2x'"},
        {{"-v"}, "-v: capture does not decode packets; it prints one line of lengths"},
        {{"-nv", "-i", "lo"}, "-v: capture does not decode packets"},
        {{"-i", "lo", "udp", "-vv"}, "-v: capture does not decode packets"},
        {{"-c"}, "option -c needs a value; usage: capture"},
        {{"-c", "0"}, "invalid packet count '0'"},
        {{"-c", "-3"}, "invalid packet count '-3'"},
        {{"-c", "12x"}, "invalid packet count '12x'"},
        {{"-s", "262145"}, "invalid snapshot length '262145'"},
        {{"-s", "-1"}, "invalid snapshot length '-1'"},
        {{"-s", "99999999999"}, "invalid snapshot length '99999999999'"},
        {{"--read-timeout", "-1"}, "invalid read timeout '-1'"},
        {{"--read-timeout=x"}, "invalid read timeout 'x'"},
        {{"--read-timeout"}, "option --read-timeout needs a value; usage: capture"},
        {{"--read-timeoutx"}, "unknown option --read-timeoutx; usage: capture"},
        {{"-tttttt"}, "only -t, -tt, -ttt, -tttt and -ttttt are supported"},
        {{"-ttt", "-ttt"}, "only -t, -tt, -ttt, -tttt and -ttttt are supported"},
        {{"-B", "0"}, "invalid buffer size '0'"},
        {{"-B", "2097152"}, "invalid buffer size '2097152'"},  // beyond an int of bytes
        // As tcpdump: no empty device or file name.
        {{"-i", ""}, "option -i needs a non-empty value; usage: capture"},
        {{"-w", ""}, "option -w needs a non-empty value; usage: capture"},
        {{"-r", ""}, "option -r needs a non-empty value; usage: capture"},
        {{"-y", ""}, "option -y needs a non-empty value; usage: capture"},
        {{"-r"}, "option -r needs a value; usage: capture"},
        {{"--verbose"}, "unknown option --verbose; usage: capture"},
        {{"--count=1"}, "unknown option --count=1; usage: capture"},
    };
    for (const row& r : rows) {
        std::string error;
        const auto result = parse(r.words, &error);
        EXPECT_FALSE(result) << r.words[0];
        EXPECT_EQ(error.rfind(r.message, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace drivercap::capture_app
