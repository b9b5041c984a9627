// quillon-setup's readers of outside input: its command line, the unit's environment file and
// its own undo record.
#include "coinstaller/user_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <vector>

namespace quillon::setup {
namespace {

// Runs the parser over a table of command lines and checks the options along with the result. The
// --wait rows pin both ends of the range: 0 and 600 are taken, -1 and 601 refused, and a refused
// value leaves waitSeconds at its default of 15.
TEST(SetupOptions, AcceptsItsSwitchesAndNamesWhatIsWrong) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    // Checked for refused command lines too: "--undo now" fails on its second word, yet undo is
    // already true because arguments take effect as they are read.
    bool undo;
    int wait;
    const char* error;  // a part of the message
    bool autostartDaemon = false;
  };
  const Case cases[] = {
      {{}, true, false, 15, ""},
      {{"--undo"}, true, true, 15, ""},
      {{"--wait", "0", "--undo"}, true, true, 0, ""},
      {{"--wait", "600"}, true, false, 600, ""},
      {{"--autostart-daemon", "--wait", "3"}, true, false, 3, "", true},
      {{"--wait"}, false, false, 15, "--wait needs a number of seconds"},
      {{"--wait", "-1"}, false, false, 15, "from 0 to 600, not '-1'"},
      {{"--wait", "601"}, false, false, 15, "not '601'"},
      {{"--wait", "5s"}, false, false, 15, "not '5s'"},
      {{"--wait", ""}, false, false, 15, "not ''"},
      {{"--undo", "now"}, false, true, 15, "unknown argument 'now'"},
      {{"/undo"}, false, false, 15, "unknown argument '/undo'"},
      {{"--autostart"}, false, false, 15, "unknown argument '--autostart'"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"quillon-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    Options options;
    std::string error;
    EXPECT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.ok);
    EXPECT_EQ(options.undo, c.undo);
    EXPECT_EQ(options.waitSeconds, c.wait);
    EXPECT_EQ(options.autostartDaemon, c.autostartDaemon);
    // An empty expected part is found at position 0, so this passes for the accepted rows; the
    // next check is the one that requires their error to stay empty.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.empty(), c.ok);
  }
}

TEST(EnvironmentFile, ReadsTheLastAssignmentWithoutQuotes) {
  struct Case {
    const char* text;
    // nullopt means that no line assigns the key, while an empty string means that a line assigns
    // it nothing. The undo record depends on that difference.
    std::optional<std::string> value;
  };
  // The rows fix the reading rules: the last assignment wins, blanks around key and value and a
  // trailing carriage return are dropped, and one matching pair of quotes is removed. An opening
  // quote without its partner stays part of the value. A longer key that starts with the same
  // text, or a commented-out line, does not count.
  const Case cases[] = {
      {"", std::nullopt},
      {"SONAVEXD_OPTIONS=--device x\n", std::nullopt},
      {"SONAVEXD_SINK_FORMAT=--format s16\n", "--format s16"},
      {"SONAVEXD_SINK_FORMAT=\"--format s24 --rate 48000\"", "--format s24 --rate 48000"},
      {"  SONAVEXD_SINK_FORMAT = '--rate 44100'  \r\n", "--rate 44100"},
      {"SONAVEXD_SINK_FORMAT=a\nSONAVEXD_SINK_FORMAT=b\n", "b"},
      {"SONAVEXD_SINK_FORMAT=\n", ""},
      {"SONAVEXD_SINK_FORMAT_OLD=a\n# SONAVEXD_SINK_FORMAT=b\n", std::nullopt},
      {"SONAVEXD_SINK_FORMAT=\"unclosed\n", "\"unclosed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(environmentValue(c.text, kSinkFormatKey), c.value);
  }
}

// Rewriting must keep the user's other lines byte for byte. A value of nullopt removes the
// assignment, and a value replaces it or appends it at the end.
TEST(EnvironmentFile, ReplacesOnlyItsOwnLine) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> value;
    const char* expected;
  };
  // When the key occurs twice, the new value takes the place of the first line and the later one
  // goes, so a=1st, b=2nd becomes a single "c" at the top. Appending to text without a final
  // newline adds that newline first, or the new key would run into the user's last line.
  const Case cases[] = {
      {"new file", "", "--format s24", "SONAVEXD_SINK_FORMAT=\"--format s24\"\n"},
      {"appended after the user's lines", "# mine\nSONAVEXD_OPTIONS=--device x",
       "--rate 48000", "# mine\nSONAVEXD_OPTIONS=--device x\nSONAVEXD_SINK_FORMAT=\"--rate 48000\"\n"},
      {"replaced where it was", "A=1\nSONAVEXD_SINK_FORMAT=--format s16\nB=2\n", "--format s24",
       "A=1\nSONAVEXD_SINK_FORMAT=\"--format s24\"\nB=2\n"},
      {"a repeated line becomes one", "SONAVEXD_SINK_FORMAT=a\nA=1\nSONAVEXD_SINK_FORMAT=b\n",
       "c", "SONAVEXD_SINK_FORMAT=\"c\"\nA=1\n"},
      {"removed", "A=1\n SONAVEXD_SINK_FORMAT = x\nB=2\n", std::nullopt, "A=1\nB=2\n"},
      {"removing what is absent keeps the rest", "A=1\n\n# note\n", std::nullopt,
       "A=1\n\n# note\n"},
      {"similar keys and comments untouched",
       "SONAVEXD_SINK_FORMATS=1\n# SONAVEXD_SINK_FORMAT=old\n", "x",
       "SONAVEXD_SINK_FORMATS=1\n# SONAVEXD_SINK_FORMAT=old\nSONAVEXD_SINK_FORMAT=\"x\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = withEnvironmentValue(c.text, kSinkFormatKey, c.value);
    EXPECT_EQ(out, c.expected);
    // Reader and writer have to agree: what was written is read back without its quotes, and after
    // a removal the reader finds nothing.
    EXPECT_EQ(environmentValue(out, kSinkFormatKey), c.value);
  }
}

TEST(SinkFormatOptions, LeavesOutWhatTheDaemonCannotTake) {
  struct Case {
    uint32_t bits, rate;
    const char* expected;
  };
  // Widths 24 and 32 both give s24, 16 and 20 give s16, and 8 or 0 gives no format option. Rates
  // 8000 and 192000 are still passed on, while 7999, 384000 and 0 drop the rate option and leave
  // the format option as it is.
  const Case cases[] = {
      {24, 48000, "--format s24 --rate 48000"}, {32, 96000, "--format s24 --rate 96000"},
      {16, 44100, "--format s16 --rate 44100"}, {20, 8000, "--format s16 --rate 8000"},
      {8, 48000, "--rate 48000"},               {24, 0, "--format s24"},
      {0, 0, ""},                               {24, 384000, "--format s24"},
      {16, 7999, "--format s16"},               {24, 192000, "--format s24 --rate 192000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sinkFormatOptions(c.bits, c.rate), c.expected) << c.bits << " " << c.rate;
  }
}

TEST(UndoRecord, WritesAndReadsBackWhatSetupChanged) {
  UndoRecord record;
  // A record of no changes is empty text.
  EXPECT_EQ(formatUndoRecord(record), "");
  record.enabledUnit = true;
  record.startedUnit = true;
  record.autostart = AutostartChange::Replaced;
  record.daemonAutostart = AutostartChange::Created;
  record.sinkFormatBefore = "--format s16";
  record.speakersBefore = {{"usb-Headset_A.analog-stereo", 0x3}, {"virtual-headset", 0x3F}};
  std::vector<std::string> problems;
  const UndoRecord back = parseUndoRecord(formatUndoRecord(record), problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(back.enabledUnit);
  EXPECT_TRUE(back.startedUnit);
  EXPECT_EQ(back.autostart, AutostartChange::Replaced);
  EXPECT_EQ(back.daemonAutostart, AutostartChange::Created);
  EXPECT_EQ(back.sinkFormatBefore, "--format s16");
  EXPECT_EQ(back.speakersBefore, record.speakersBefore);

  // A line that had no value before comes back as "none", not as untouched.
  UndoRecord none;
  none.sinkFormatBefore = "";
  EXPECT_EQ(parseUndoRecord(formatUndoRecord(none), problems).sinkFormatBefore, "");
  EXPECT_TRUE(problems.empty());
}

// One bad line must not cost the user the rest of the undo record, so the parser reports it by
// number and goes on. A good line after a bad one with the same key still counts, as both
// autostart keys show.
TEST(UndoRecord, NamesEachLineItCannotUseAndKeepsTheRest) {
  const char* text =
      "# comment\n"
      "enabled-unit=1\n"
      "garbage\n"
      "started-unit=yes\n"
      "autostart=moved\n"
      "speakers-before.ok-headset=0x3F\n"
      "speakers-before.x=0x5\n"
      "speakers-before.bad/name=0x3\n"
      "speakers-before.=0x3\n"
      "speakers-before.y=\n"
      "speakers-before.z=0x1000000003\n"
      "colour=blue\n"
      "autostart=created\n"
      "daemon-autostart=yes\n"
      "daemon-autostart=replaced\n";
  std::vector<std::string> problems;
  const UndoRecord record = parseUndoRecord(text, problems);
  const std::vector<std::string> expected = {
      "line 3: not a key=value line",
      "line 4: started-unit takes 0 or 1, not 'yes'",
      "line 5: autostart is created or replaced, not 'moved'",
      "line 7: '0x5' is not a speaker configuration",
      "line 8: 'bad/name' is not a headset name",
      "line 9: '' is not a headset name",
      "line 10: '' is not a speaker configuration",
      "line 11: '0x1000000003' is not a speaker configuration",
      "line 12: unknown key 'colour'",
      "line 14: daemon-autostart is created or replaced, not 'yes'",
  };
  EXPECT_EQ(problems, expected);
  EXPECT_TRUE(record.enabledUnit);
  EXPECT_FALSE(record.startedUnit);
  EXPECT_EQ(record.autostart, AutostartChange::Created);
  EXPECT_EQ(record.daemonAutostart, AutostartChange::Replaced);
  // No line mentioned the sink format, so the field stays unset, which differs from a recorded
  // empty value.
  EXPECT_FALSE(record.sinkFormatBefore);
  EXPECT_EQ(record.speakersBefore, (std::map<std::string, uint32_t>{{"ok-headset", 0x3F}}));
}

// The daemon's autostart entry is run as a desktop runs it: its Exec line unescaped, then split
// into words by the entry's quoting, which a POSIX shell reads the same way. Here the program
// is printf, so the output shows the arguments the daemon would get from the options file.
std::string runExecLine(const std::string& entry) {
  // The six skipped characters are the newline and "Exec=". Searching with the newline keeps a key
  // that merely ends in "Exec" from matching.
  const size_t start = entry.find("\nExec=") + 6;
  std::string exec;
  for (size_t i = start; i < entry.size() && entry[i] != '\n'; ++i) {
    // A doubled backslash or percent sign collapses to one, as in "100%%" giving "100%". A single
    // one is copied unchanged, so an escape meant for the quoting level survives for the shell.
    if ((entry[i] == '\\' || entry[i] == '%') && i + 1 < entry.size() && entry[i + 1] == entry[i])
      ++i;
    exec += entry[i];
  }
  // The command goes through popen's own shell first, so it is wrapped in single quotes to reach
  // the inner sh untouched. A single quote inside it closes the quoting, adds an escaped quote and
  // opens it again.
  const std::string command = "sh -c '" + std::regex_replace(exec, std::regex("'"), "'\\''") + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(DaemonAutostartEntry, StartsTheDaemonWithTheUnitsOptionsWhereverTheFilesAre) {
  struct Case {
    const char* folder;   // under a fresh temporary folder
    const char* options;  // the options file, or null for none
    const char* expected;
  };
  // The last folder name holds the characters that are special to the entry format or the shell:
  // dollar, double quote, percent, backslash, backtick and single quote. The first row also fixes
  // the order, the user's own options before the sink format.
  const Case cases[] = {
      {"plain", "SONAVEXD_OPTIONS=\"--device usb-x\"\nSONAVEXD_SINK_FORMAT=\"--format s24\"\n",
       "[--device][usb-x][--format][s24]"},
      {"no options file", nullptr, ""},
      {"with space", "SONAVEXD_SINK_FORMAT=\"--rate 48000\"\n", "[--rate][48000]"},
      {"odd $HOME \"q\" 100% back\\slash `x` 'y'", "SONAVEXD_OPTIONS=--set-default\n",
       "[--set-default]"},
  };
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char base[] = "/tmp/quillon-entry-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = std::string(base) + "/" + c.folder;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string optionsFile = folder + "/sonavexd.conf";
    if (c.options) {
      FILE* file = std::fopen(optionsFile.c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs(c.options, file);
      std::fclose(file);
    }
    // A stand-in daemon beside the options file: it prints each argument in brackets.
    const std::string program = folder + "/sonavexd";
    FILE* script = std::fopen(program.c_str(), "w");
    ASSERT_NE(script, nullptr);
    // "for a" without a list walks the script's arguments, and the brackets show where one ends.
    // With no arguments it prints nothing, which is what the row without an options file expects.
    std::fputs("#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done\n", script);
    // Closing flushes the script and ends the write access; Linux refuses to execute a file that
    // is still open for writing.
    std::fclose(script);
    ::chmod(program.c_str(), 0700);

    const std::string entry = daemonAutostartEntry(program, optionsFile);
    // This key makes systemd's autostart generator pass over the entry, leaving it to desktops
    // that start autostart entries themselves.
    EXPECT_NE(entry.find("\nX-systemd-skip=true\n"), std::string::npos);
    EXPECT_EQ(runExecLine(entry), c.expected);
    ::unlink(program.c_str());
    ::unlink(optionsFile.c_str());
    ::rmdir(folder.c_str());
  }
  ::rmdir(base);
}

}  // namespace
}  // namespace quillon::setup
