/*
 * Carries out one quillon-setup run: it gets sonavexd started at login, installs the panel's
 * autostart entry, writes the daemon's sink format and sets the headsets' speakers, or takes those
 * steps back. run() builds a SetupRun and calls either setup() or undo() on it. Both load the undo
 * record first; the setup steps then note in it what they change and save it as they go, so that a
 * run cut short can still be undone. A step that returns false ends setup() at once, while undo()
 * goes on with the remaining steps, and finish() saves the record a last time and settles the
 * return code.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "coinstaller/served_headsets.h"
#include "coinstaller/setup_files.h"
#include "coinstaller/setup_messages.h"
#include "coinstaller/systemctl.h"
#include "coinstaller/text_lines.h"
#include "coinstaller/user_setup.h"

namespace quillon::setup {
namespace {

// One object serves one call of setup() or undo(): started_, outsideUnit_ and the other flags
// describe a single run and are not reset. What has to outlast the run goes into record_ instead.
class SetupRun {
 public:
  SetupRun(const Options& options, const Paths& paths)
      : options_(options), paths_(paths), headsets_(paths.socketDirectory) {}

  // The daemon comes first because configureHeadsets() works out the sink format from what the
  // served headsets report. dropDaemonEntry() runs only after the unit is enabled and running, so
  // a failure there leaves the autostart entry in place to start sonavexd at login.
  int setup() {
    loadRecord();
    std::string why;
    const bool systemd = checkSystemd(why);
    if (systemd && (!enableAndStart() || !dropDaemonEntry())) return finish(kFailed);
    if (!systemd && !startAtLoginWithoutSystemd(why)) return finish(kFailed);
    if (!installPanelEntry()) return finish(kFailed);
    if (!configureHeadsets(systemd)) return finish(kFailed);
    if (!changed_) say("everything was already in place; nothing changed");
    return finish(partly_ ? kPartly : kDone);
  }

  int undo() {
    loadRecord();
    if (record_.empty()) {
      say("nothing to undo");
      return kDone;
    }
    std::string why;
    const bool systemd = checkSystemd(why);
    // The order matters. The sink format goes first, as it may restart the daemon; the speakers
    // need a daemon that serves the headsets, so the unit is stopped last. Stopping it earlier
    // would make undoSpeakers() find no headset and drop its records.
    bool ok = undoSinkFormat(systemd);
    // The call stands left of && so that it runs even when an earlier step failed; with ok on the
    // left, one failure would skip the rest.
    ok = undoSpeakers() && ok;
    ok = undoEntry(panelEntry()) && ok;
    ok = undoEntry(daemonEntry()) && ok;
    if (systemd) {
      // The unit flags stay in the record here, so a later --undo in a session with the user
      // manager can still act on them.
      ok = undoUnit() && ok;
    } else if (record_.enabledUnit || record_.startedUnit) {
      complain("systemd's user manager is not available here" + why +
               ", so sonavexd.service stays as it is; run quillon-setup --undo again in a "
               "session that has one");
      partly_ = true;
    }
    if (!ok) return finish(kFailed);
    if (record_.empty()) say("everything quillon-setup changed is put back");
    return finish(partly_ ? kPartly : kDone);
  }

 private:
  void loadRecord() {
    std::string text, error;
    // false with an empty error means that there is no record yet, which is the normal first run
    // and passes without a message.
    if (!readFile(paths_.undoRecord, text, error)) {
      if (!error.empty()) complain(error + "; starting a new record");
      return;
    }
    std::vector<std::string> problems;
    record_ = parseUndoRecord(text, problems);
    for (const std::string& problem : problems)
      complain(paths_.undoRecord + ": " + problem + " (ignored)");
    // After a problem the text on disk no longer matches record_, so it is not taken as saved: the
    // next save of a record that holds anything rewrites the file without the ignored lines.
    savedRecord_ = problems.empty() ? text : std::string();
  }

  // Cheap to call after each step: the formatted text is compared with what is on disk, and
  // nothing is written when they match. An empty record formats to an empty text and removes the
  // file, so no file is left once everything is undone.
  bool saveRecord() {
    const std::string text = formatUndoRecord(record_);
    if (text == savedRecord_) return true;
    std::string error;
    const bool ok = record_.empty() ? removeFile(paths_.undoRecord, error)
                                    : writeFile(paths_.undoRecord, text, error);
    if (!ok) {
      complain("cannot keep what was changed, so --undo could not put it back: " + error);
      return false;
    }
    savedRecord_ = text;
    return true;
  }

  // A failed save turns only kDone into kFailed; kPartly and kFailed are returned as they are. The
  // save is tried for each code, as it stands first in the condition.
  int finish(int code) { return saveRecord() || code != kDone ? code : kFailed; }

  // False without systemd's user manager; why is then " (what systemctl said)" or empty.
  bool checkSystemd(std::string& why) {
    // show-environment changes nothing and needs the user manager to answer. A systemctl that
    // could not be run has status -1 and so counts as no systemd too.
    const CommandResult probe = systemctl({"show-environment"});
    if (probe.status == 0) return true;
    why = probe.output.empty() ? std::string() : " (" + firstLine(probe.output) + ")";
    return false;
  }

  bool unitCommand(const std::string& verb) {
    const CommandResult result = systemctl({verb, kUnit});
    if (result.status == 0) return true;
    complain("systemctl --user " + verb + " " + kUnit + " failed" +
             (result.output.empty() ? std::string() : ": " + result.output));
    return false;
  }

  bool enableAndStart() {
    const CommandResult enabled = systemctl({"is-enabled", kUnit});
    // A non-zero status covers more than a disabled unit, so the state word decides: only
    // "disabled" goes on to enable. Any other word, or none, ends the run with a message.
    if (enabled.status != 0) {
      const std::string state = firstLine(enabled.output);
      if (state == "masked" || state == "masked-runtime") {
        complain(std::string(kUnit) + " is masked; 'systemctl --user unmask " + kUnit +
                 "' lets quillon-setup enable it");
        return false;
      }
      if (state != "disabled") {
        complain(std::string(kUnit) + " cannot be enabled" +
                 (state.empty() ? std::string() : " (" + state + ")") +
                 "; is the quillon package installed?");
        return false;
      }
      if (!unitCommand("enable")) return false;
      // Noted only when this run did the enabling. A unit that was enabled already leaves the flag
      // as it was, so --undo does not disable what the user had set up.
      record_.enabledUnit = true;
      changed_ = true;
      if (!saveRecord()) return false;
      say(std::string("enabled ") + kUnit + ": sonavexd starts at every login");
    }
    if (systemctl({"is-active", kUnit}).status != 0) {
      if (!headsets_.served().empty()) {
        // A second daemon would find the headsets taken; this one stays until the next login.
        say(std::string("sonavexd already runs outside ") + kUnit +
            "; the unit takes over at the next login");
        outsideUnit_ = true;
        return true;
      }
      if (!unitCommand("start")) return false;
      record_.startedUnit = true;
      // startedUnit is kept on disk for --undo, while started_ lasts for this run and makes
      // configureHeadsets() wait for a daemon that has only just come up.
      started_ = true;
      changed_ = true;
      if (!saveRecord()) return false;
      say(std::string("started ") + kUnit);
    }
    return true;
  }

  // One autostart entry setup may own: where it goes, where a user's own entry of that name is
  // kept meanwhile, what it holds and how it is recorded.
  struct Entry {
    std::string path;
    std::string backup;
    std::string wanted;  // empty when the program it starts is not installed
    AutostartChange& change;
    const char* installed;  // the message once it is in place
    const char* removed;    // the message once it is gone again
  };

  // A read error is dropped here: installPanelEntry() has already reported it before it gets this
  // far, and undoEntry() can work with an empty wanted.
  Entry panelEntry() {
    std::string wanted, error;
    readFile(paths_.autostartTemplate, wanted, error);
    return {paths_.autostartEntry,
            paths_.autostartBackup,
            wanted,
            record_.autostart,
            "the panel starts in the tray at every login",
            "the panel no longer starts at login"};
  }

  Entry daemonEntry() {
    return {paths_.daemonEntry,
            paths_.daemonEntryBackup,
            daemonAutostartEntry(paths_.daemonProgram, paths_.daemonOptions),
            record_.daemonAutostart,
            "sonavexd starts at every login from your desktop's autostart",
            "sonavexd no longer starts at login from your desktop's autostart"};
  }

  // The steps run in the order backup, record, entry. Stopped after the backup, the user's file is
  // untouched; stopped after the record, undoEntry() writes the same text back or finds no file to
  // remove. Writing the entry first could lose the user's own text or leave a file that no record
  // mentions.
  bool installEntry(const Entry& entry) {
    std::string current, error;
    const bool exists = readFile(entry.path, current, error);
    if (!error.empty()) {
      complain(error);
      return false;
    }
    // An entry that already has the wanted text is not recorded, so one the user had before setup
    // survives --undo.
    if (exists && current == entry.wanted) return true;
    // Only the first change makes a backup. When a later run installs a newer text, change is
    // already Created or Replaced and is kept; copying again would put setup's own entry over the
    // user's saved one.
    if (exists && entry.change == AutostartChange::None) {
      // The user's own entry: kept aside so --undo can put it back.
      if (!writeFile(entry.backup, current, error)) {
        complain("cannot keep the existing autostart entry aside: " + error);
        return false;
      }
      entry.change = AutostartChange::Replaced;
    } else if (entry.change == AutostartChange::None) {
      entry.change = AutostartChange::Created;
    }
    if (!saveRecord()) return false;
    if (!writeFile(entry.path, entry.wanted, error)) {
      complain("cannot install the autostart entry: " + error);
      return false;
    }
    changed_ = true;
    say(std::string(entry.installed) + " (" + entry.path + ")");
    return true;
  }

  bool installPanelEntry() {
    std::string text, error;
    // A missing template gives no error and means there is no panel to start, which counts as
    // success; only a template that exists but cannot be read fails the run.
    if (!readFile(paths_.autostartTemplate, text, error)) {
      if (!error.empty()) {
        complain("the panel's autostart entry cannot be read: " + error);
        return false;
      }
      say("the panel (tonedeck) is not installed here; no autostart entry");
      return true;
    }
    return installEntry(panelEntry());
  }

  // Without systemd's user manager sonavexd starts at login from an autostart entry, once the
  // user asked for it; the sink format then goes into the file that entry reads.
  bool startAtLoginWithoutSystemd(const std::string& why) {
    // An entry recorded by an earlier run counts as asked for, so running setup again without
    // --autostart-daemon keeps it up to date.
    daemonByEntry_ = options_.autostartDaemon || record_.daemonAutostart != AutostartChange::None;
    if (daemonByEntry_) return installEntry(daemonEntry());
    say("sonavexd does not start at login: systemd's user manager is not available here" + why +
        ". 'quillon-setup --autostart-daemon' starts it from your desktop's autostart instead.");
    return true;
  }

  // With systemd's user manager the unit starts the daemon; an entry an earlier run made
  // without it goes again.
  bool dropDaemonEntry() {
    if (options_.autostartDaemon) {
      say(std::string(kUnit) +
          " starts sonavexd at login; --autostart-daemon is for sessions "
          "without systemd's user manager");
    }
    if (record_.daemonAutostart == AutostartChange::None) return true;
    say(std::string(kUnit) + " starts sonavexd here; the autostart entry an earlier run made "
        "for it goes");
    // undoEntry() does more than delete: an entry of the user's that setup had replaced comes
    // back, and one edited since stays.
    if (!undoEntry(daemonEntry())) return false;
    changed_ = true;
    return true;
  }

  // ok is only ever lowered, so the caller sets it to true first and can pass it through several
  // calls. A headset that cannot be read is left out of the result and the others still go on; one
  // without a usable format is left out too but is no failure.
  std::vector<HeadsetState> readAll(const std::vector<Headset>& headsets, bool& ok) {
    std::vector<HeadsetState> states;
    for (const Headset& headset : headsets) {
      HeadsetState state;
      std::string error;
      if (!readHeadset(headsets_, headset, state, error)) {
        complain(error);
        ok = false;
        continue;
      }
      if (!state.best || state.best->mask == 0) {
        say("headset " + headset.name + " reports no usable format; it is left as it is");
        continue;
      }
      states.push_back(state);
    }
    return states;
  }

  bool configureHeadsets(bool systemd) {
    // Waiting makes sense only after this run started the daemon, as its headsets may take a while
    // to appear.
    std::vector<Headset> headsets = headsets_.waitForServed(started_ ? options_.waitSeconds : 0);
    if (headsets.empty()) {
      say("no headset is served now: sonavexd is not running or sees no headset. Once it serves "
          "the headset, run quillon-setup again to set its sink to 7.1 at its best format.");
      partly_ = true;
      return true;
    }
    bool ok = true;
    std::vector<HeadsetState> states = readAll(headsets, ok);
    if (states.empty()) return ok;
    // Each headset's configuration before anything below changes it, a restart included.
    for (const HeadsetState& state : states) {
      // An earlier value is never overwritten: after a first run from 0x3 to 0xFF, a second run
      // must still keep 0x3 as what to go back to.
      if (state.speakers != state.best->mask && !record_.speakersBefore.count(state.headset.name))
        record_.speakersBefore[state.headset.name] = state.speakers;
    }
    if (!saveRecord()) return false;

    // The daemon gives every sink one width and rate: the largest all headsets take.
    uint32_t bits = UINT32_MAX, rate = UINT32_MAX;
    for (const HeadsetState& state : states) {
      bits = std::min<uint32_t>(bits, state.best->bitsPerSample);
      rate = std::min<uint32_t>(rate, state.best->sampleRate);
    }
    const std::string format = sinkFormatOptions(bits, rate);
    if (systemd || daemonByEntry_) {
      bool restarted = false;
      if (!writeSinkFormat(format, restarted)) return false;
      if (restarted) {
        // The restart makes the states read earlier stale, so the headsets are waited for and read
        // again before their speakers are compared.
        headsets = headsets_.waitForServed(options_.waitSeconds);
        states = readAll(headsets, ok);
      }
    } else if (!format.empty()) {
      say("sink format: not written, as neither sonavexd.service nor an autostart entry starts "
          "sonavexd here; start it as 'sonavexd " +
          format + "' for the headsets' best format");
    }

    for (const HeadsetState& state : states) {
      const uint32_t mask = state.best->mask;
      if (state.speakers == mask) continue;
      const std::string& name = state.headset.name;
      // A headset that first turned up, or first differed from its best mask, after the restart
      // has no record yet; it gets one before its speakers change.
      if (!record_.speakersBefore.count(name)) {
        record_.speakersBefore[name] = state.speakers;
        if (!saveRecord()) return false;
      }
      std::string error;
      if (!setSpeakers(headsets_, state.headset, mask, error)) {
        complain(error);
        // One headset's failure does not keep the others from being set; it only makes the result
        // false at the end.
        ok = false;
        continue;
      }
      changed_ = true;
      say("headset " + name + ": speakers set to " + layoutName(mask) + " (were " +
          layoutName(state.speakers) + ")");
    }
    return ok;
  }

  bool restartUnit() {
    say(std::string("restarting ") + kUnit + " for the new sink format");
    return unitCommand("restart");
  }

  // Writes the sink format line when it differs and restarts the daemon so it takes it.
  bool writeSinkFormat(const std::string& options, bool& restarted) {
    restarted = false;
    if (options.empty()) return true;
    std::string text, error;
    readFile(paths_.daemonOptions, text, error);
    if (!error.empty()) {
      complain(error);
      return false;
    }
    // A missing file, a missing line and an empty value all become "", which the record keeps as
    // "no line before".
    const std::string current = environmentValue(text, kSinkFormatKey).value_or("");
    if (current == options) return true;
    // Saved before the file is written, and only once, so that further runs with other formats
    // keep the value from before the first one.
    if (!record_.sinkFormatBefore) {
      record_.sinkFormatBefore = current;
      if (!saveRecord()) return false;
    }
    if (!writeFile(paths_.daemonOptions, withEnvironmentValue(text, kSinkFormatKey, options),
                   error)) {
      complain("cannot write the sink format: " + error);
      return false;
    }
    changed_ = true;
    say("sink format: " + options + " (" + paths_.daemonOptions + ")");
    if (outsideUnit_) {
      say("the sink format applies once sonavexd runs from its unit");
      partly_ = true;
      return true;
    }
    if (daemonByEntry_) {
      say("the sink format applies once sonavexd starts from its autostart entry (at the next "
          "login)");
      partly_ = true;
      return true;
    }
    if (!restartUnit()) return false;
    restarted = true;
    return true;
  }

  bool undoSinkFormat(bool systemd) {
    if (!record_.sinkFormatBefore) return true;
    std::string text, error;
    readFile(paths_.daemonOptions, text, error);
    if (!error.empty()) {
      complain(error);
      return false;
    }
    // This refers into the record and is valid only until the reset() below.
    const std::string& before = *record_.sinkFormatBefore;
    const std::string restored = withEnvironmentValue(
        text, kSinkFormatKey, before.empty() ? std::nullopt : std::optional<std::string>(before));
    // When the sink format line was all the file held, restored is empty and the file itself goes;
    // otherwise the other lines are written back.
    if (restored != text) {
      const bool ok = trim(restored).empty() ? removeFile(paths_.daemonOptions, error)
                                             : writeFile(paths_.daemonOptions, restored, error);
      if (!ok) {
        complain("cannot put the sink format back: " + error);
        return false;
      }
      say(before.empty() ? "sink format: quillon-setup's line removed (" + paths_.daemonOptions + ")"
                         : "sink format: " + before + " again");
    }
    record_.sinkFormatBefore.reset();
    if (!saveRecord()) return false;
    // A daemon that stays running takes the format back at a restart; one that setup
    // started is stopped below.
    if (systemd && !record_.startedUnit && systemctl({"is-active", kUnit}).status == 0) {
      if (!restartUnit()) return false;
      // undoSpeakers() comes next and drops the record of a headset that is not served, so the
      // restarted daemon gets time to serve them again.
      headsets_.waitForServed(options_.waitSeconds);
    } else if (!systemd && !headsets_.served().empty()) {
      say("the running sonavexd keeps its sink format until it starts again");
    }
    return true;
  }

  // Puts a headset back only while it still has the mask setup gave it. With 0x3 before and a best
  // mask of 0xFF, a headset now at 0xFF goes back to 0x3, while one at 0x3F was changed since and
  // stays. A record is erased once it is settled, even if the headset was left alone; after a
  // failed read or write it is kept for another --undo.
  bool undoSpeakers() {
    if (record_.speakersBefore.empty()) return true;
    bool ok = true;
    std::vector<Headset> served = headsets_.served();
    for (auto it = record_.speakersBefore.begin(); it != record_.speakersBefore.end();) {
      const std::string name = it->first;
      const uint32_t before = it->second;
      const auto headset = std::find_if(served.begin(), served.end(),
                                        [&](const Headset& h) { return h.name == name; });
      if (headset == served.end()) {
        say("headset " + name + " is not served now; its speakers are left as they are");
        it = record_.speakersBefore.erase(it);
        continue;
      }
      HeadsetState state;
      std::string error;
      if (!readHeadset(headsets_, *headset, state, error)) {
        complain(error);
        ok = false;
        ++it;
        continue;
      }
      if (!state.best || state.speakers != state.best->mask) {
        say("headset " + name + ": speakers were changed since (" + layoutName(state.speakers) +
            "); left as they are");
      } else if (state.speakers != before) {
        if (!setSpeakers(headsets_, *headset, before, error)) {
          complain(error);
          ok = false;
          ++it;
          continue;
        }
        say("headset " + name + ": speakers set back to " + layoutName(before));
      }
      it = record_.speakersBefore.erase(it);
    }
    // The save comes first so that the settled headsets leave the file even when another one
    // failed.
    return saveRecord() && ok;
  }

  // On success change goes back to None and is saved; each return of false before that keeps the
  // record, so --undo can be run again.
  bool undoEntry(const Entry& entry) {
    if (entry.change == AutostartChange::None) return true;
    std::string error;
    if (entry.change == AutostartChange::Replaced) {
      std::string saved;
      if (!readFile(entry.backup, saved, error)) {
        complain("the earlier autostart entry is gone (" + (error.empty() ? entry.backup : error) +
                 "); " + entry.path + " stays");
        // A backup that does not exist cannot come back later, so the record is cleared; one that
        // exists but cannot be read keeps it.
        if (!error.empty()) return false;
      } else {
        // The backup goes only after its text is in place. If the removal fails, the next --undo
        // writes the same text again.
        if (!writeFile(entry.path, saved, error) || !removeFile(entry.backup, error)) {
          complain("cannot put the earlier autostart entry back: " + error);
          return false;
        }
        say("the earlier autostart entry is back (" + entry.path + ")");
      }
    } else {
      std::string current;
      const bool exists = readFile(entry.path, current, error);
      // With wanted empty there is nothing to compare against, so the entry is removed without
      // this check.
      if (exists && !entry.wanted.empty() && current != entry.wanted) {
        say("the autostart entry was edited since; it stays (" + entry.path + ")");
      } else if (exists) {
        if (!removeFile(entry.path, error)) {
          complain("cannot remove the autostart entry: " + error);
          return false;
        }
        say(std::string(entry.removed) + " (" + entry.path + " removed)");
      }
    }
    entry.change = AutostartChange::None;
    return saveRecord();
  }

  // Each flag is cleared and saved right after its command, so when disable fails, the next --undo
  // does not stop the unit a second time.
  bool undoUnit() {
    if (record_.startedUnit) {
      if (!unitCommand("stop")) return false;
      say(std::string("stopped ") + kUnit);
      record_.startedUnit = false;
      if (!saveRecord()) return false;
    }
    if (record_.enabledUnit) {
      if (!unitCommand("disable")) return false;
      say(std::string("disabled ") + kUnit + ": sonavexd no longer starts at login");
      record_.enabledUnit = false;
      if (!saveRecord()) return false;
    }
    return true;
  }

  // Both are references: the caller's Options and Paths must live as long as this object, as they
  // do in run().
  const Options& options_;
  const Paths& paths_;
  HeadsetAccess headsets_;
  UndoRecord record_;
  std::string savedRecord_;     // the record as it is on disk
  bool started_ = false;        // this run started the daemon
  bool outsideUnit_ = false;    // a daemon runs that the unit did not start
  bool daemonByEntry_ = false;  // no systemd: sonavexd's autostart entry starts the daemon
  // Only chooses setup()'s "nothing changed" message; it has no part in the return code.
  bool changed_ = false;
  // Something is left for a later login or run; it turns kDone into kPartly, while a failure still
  // gives kFailed.
  bool partly_ = false;
};

}  // namespace

int run(const Options& options, const Paths& paths) {
  SetupRun run(options, paths);
  return options.undo ? run.undo() : run.setup();
}

}  // namespace quillon::setup
