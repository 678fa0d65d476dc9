// The rows of the verb table (see verb_table.hpp): the order of the help, then for each verb its
// options and the call of its function.

#include "desktop/cli/verb_table.hpp"

#include <array>
#include <cctype>
#include <map>

namespace qelmar::desktop::cli {
namespace {

using O = VerbOptions;

// An item ID given on the command line: an empty one is a usage error like a missing one.
CLI::Validator item_id_check() {
  // CLI11 reads the returned text as the verdict: an empty string accepts the value, and anything
  // else refuses it with that text as the message. The check runs on each value of an option, so
  // one empty ID among several fails the whole command line before a verb runs. "ID" is the
  // description CLI11 shows for the value in the help.
  return {[](const std::string& text) {
            return text.empty() ? std::string("an item ID must not be empty") : std::string();
          },
          "ID"};
}

// HH:MM, 00:00 to 23:59.
CLI::Validator time_of_day_check() {
  return {[](const std::string& text) {
            // The shape is tested first because std::stoi throws on text that does not start with
            // a number and ignores whatever follows the digits. Exactly five characters with
            // digits at 0, 1, 3 and 4 make both conversions below well defined. The casts matter
            // because std::isdigit is undefined for negative values, which a plain char can hold
            // for non-ASCII bytes.
            const bool shape = text.size() == 5 && text[2] == ':' &&
                               std::isdigit(static_cast<unsigned char>(text[0])) &&
                               std::isdigit(static_cast<unsigned char>(text[1])) &&
                               std::isdigit(static_cast<unsigned char>(text[3])) &&
                               std::isdigit(static_cast<unsigned char>(text[4]));
            // The && keeps std::stoi from running on a bad shape. "07:30" gives 7 and 30 and
            // passes; "7:30" has four characters and fails the shape; "24:00" has the shape, but
            // 24 is not below 24. A leading zero is harmless, as std::stoi reads base 10 by
            // default.
            if (shape && std::stoi(text.substr(0, 2)) < 24 && std::stoi(text.substr(3, 2)) < 60) {
              return std::string();
            }
            // A non-empty text refuses the value, so the message also names what was typed.
            return "not a time of day HH:MM: " + text;
          },
          "HH:MM"};
}

// --if-host-running on a verb that changes installed content.
void add_host_policy(CLI::App& verb, IfHostRunning& policy) {
  // Built once, on the first call, and shared by the verbs that take the option. The same three
  // words are spelled out in the help below and in the usage texts as proceed|wait|skip, so a new
  // policy has to be added in each of these places.
  static const std::map<std::string, IfHostRunning> kPolicies = {
      {"proceed", IfHostRunning::Proceed},
      {"wait", IfHostRunning::Wait},
      {"skip", IfHostRunning::Skip}};
  // The transformer swaps the typed word for its enum value before CLI11 converts it into
  // `policy`. Case does not matter, so `Wait` and `wait` are the same, while a word outside the
  // map, such as `later`, is refused during parsing. Without the option nothing is written, and
  // `policy` keeps the value it started with.
  verb.add_option("--if-host-running", policy,
                  "When the item's host application runs: proceed (the change takes effect "
                  "after a restart), wait until it quits, or skip the item")
      ->transform(CLI::CheckedTransformer(kPolicies, CLI::ignore_case));
}

// The one item a verb works on.
void add_item_id(CLI::App& verb, O& o) {
  // The name has no dashes, which makes it a positional argument. The two conditions cover
  // different mistakes: required() refuses a command line without an ID, and the check refuses an
  // ID that is there but empty, as in `uninstall ""`.
  verb.add_option("id", o.item_id, "Item ID")->required()->check(item_id_check());
}

// ID [--json] [--if-host-running=...]: a verb that changes one installed item.
void add_item_change(CLI::App& verb, O& o, const char* json_help) {
  // Fills item_id, json and if_host_running directly in VerbOptions, and the rows for uninstall,
  // restore and repair read exactly these three in their run functions. A verb with its own
  // options struct, such as install, cannot use this helper and calls add_host_policy with its own
  // field. Only the help of --json differs between the callers, because they print different
  // things.
  add_item_id(verb, o);
  verb.add_flag("--json", o.json, json_help);
  add_host_policy(verb, o.if_host_running);
}

// Takes the field instead of VerbOptions because update and apply keep their counts in separate
// structs.
void add_jobs(CLI::App& verb, unsigned& jobs) {
  // Both bounds are included: 1 and 16 pass, 0 and 17 are usage errors. The "default 4" is only
  // wording here, since nothing is written when the option is absent and the field keeps its
  // initial value; a change of the default concerns both.
  verb.add_option("--jobs", jobs, "Packages downloaded at once (default 4)")
      ->check(CLI::Range(1, 16));
}

// --items, --all or --lock: the items a mirror or a bundle takes, one way only.
void add_item_choice(CLI::App& verb, MirrorOptions& o) {
  // The returned pointers are kept so that the options declared after this one can name it in
  // excludes().
  auto* items = verb.add_option("--items", o.items, "Catalog item IDs");
  auto* every = verb.add_flag("--all", o.all, "Every item with a package")->excludes(items);
  // CLI11 records an exclusion on both options, so these two calls and the one on --all cover all
  // three pairs, in whichever order they are typed. `--all --lock FILE` is a usage error. None of
  // the three is required, so a command line without a choice still parses and reaches the verb's
  // run function.
  verb.add_option("--lock", o.lock, "A lock file: exactly its items at its digests")
      ->excludes(items)
      ->excludes(every);
}

// Each row pairs two functions that meet only in VerbOptions: declare binds options to fields, and
// run reads them after parsing. They have to name the same fields, because nothing else links
// them. CLI11 keeps references to the bound fields, so the VerbOptions given to declare must
// outlive the parse. A row without declare and run, such as "sources", is a group, and the words
// of its verbs begin with the group's. std::to_array counts the rows, and the designated
// initializers must keep the member order of Verb.
const std::array kVerbs = std::to_array<Verb>({
    {.words = "invoke",
     .description = "Run one command of the page's command table",
     .usage = "usage: qelmar invoke COMMAND [JSON]",
     .declare =
         [](CLI::App& v, O& o) {
           // Positional arguments are filled in the order they are declared. In `invoke
           // catalog_sources {}` the first word becomes command and the second json_text, so
           // swapping these two declarations would swap their meaning.
           v.add_option("command", o.command, "Command name, or a framework operation plugin:...")
               ->required();
           // Optional, and not parsed at this point: the text goes to run_invoke as it was typed.
           v.add_option("json", o.json_text, "Arguments object as JSON (default {})");
         },
     .run = [](CliRun& r, const O& o) { return run_invoke(r, o.command, o.json_text); }},

    {.words = "list",
     .description = "List the catalog with installed versions and states",
     .usage = "usage: qelmar list [--installed] [--available] [--refresh] [--details] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // This flag and --available do not exclude each other, so run_list can receive both.
           v.add_flag("--installed", o.list.installed, "Only installed items");
           v.add_flag("--available", o.list.available,
                      "Only items that can be installed or updated");
           v.add_flag("--refresh", o.list.refresh, "Fetch the online catalogs even if cached");
           v.add_flag("--json", o.list.json, "One JSON array of rows");
           v.add_flag("--details", o.list.details, "Also print what each offered version changes");
           // Kept outside o.list because it chooses the function to run and is not a filter for
           // run_list.
           v.add_flag("--held", o.list_held, "Only the held items and their versions");
         },
     .run =
         [](CliRun& r, const O& o) {
           // Of the list options only --json reaches run_list_held. `list --held --installed
           // --json` therefore behaves like `list --held --json`.
           return o.list_held ? run_list_held(r, o.list.json) : run_list(r, o.list);
         }},

    {.words = "install",
     .description = "Install catalog items, one after another",
     .usage = "usage: qelmar install ID... [--fail-fast] [--force] [--refresh] [--json] "
              "[--if-host-running=proceed|wait|skip]",
     .declare =
         [](CLI::App& v, O& o) {
           // At least one ID has to be given, and each one is checked for being empty.
           v.add_option("ids", o.install.ids, "Catalog item IDs")
               ->required()
               ->check(item_id_check());
           v.add_flag("--fail-fast", o.install.fail_fast, "Stop at the first failure");
           v.add_flag("--force", o.install.force, "Reinstall items already at the catalog version");
           v.add_flag("--refresh", o.install.refresh, "Fetch the online catalogs even if cached");
           v.add_flag("--json", o.install.json, "Print the events as `invoke start_install` does");
           // Binds the policy inside o.install, the struct run_install receives, and not the
           // o.if_host_running that the single-item verbs use.
           add_host_policy(v, o.install.if_host_running);
         },
     .run = [](CliRun& r, const O& o) { return run_install(r, o.install); }},

    {.words = "update",
     .description = "Install newer versions of installed items",
     .usage = "usage: qelmar update [ID... | --all] [--fail-fast] [--refresh] [--json] "
              "[--if-host-running=proceed|wait|skip]",
     .declare =
         [](CLI::App& v, O& o) {
           // Not required, unlike the IDs of install, because --all is the other way to choose
           // items. The parser does not decide between the two: run_update gets both the list and
           // the flag as they were given.
           v.add_option("ids", o.update.ids, "Installed item IDs")->check(item_id_check());
           v.add_flag("--all", o.update.all, "Every installed item with a newer version");
           v.add_flag("--fail-fast", o.update.fail_fast, "Stop at the first failure");
           v.add_flag("--refresh", o.update.refresh, "Fetch the online catalogs even if cached");
           v.add_flag("--json", o.update.json, "Print the events as `invoke start_install` does");
           add_host_policy(v, o.update.if_host_running);
           // Declared for update and apply only; install has no --jobs.
           add_jobs(v, o.update.jobs);
         },
     .run = [](CliRun& r, const O& o) { return run_update(r, o.update); }},

    {.words = "uninstall",
     .description = "Remove an installed item",
     .usage = "usage: qelmar uninstall ID [--json] [--if-host-running=proceed|wait|skip]",
     .declare = [](CLI::App& v, O& o) { add_item_change(v, o, "Print the new workspace state"); },
     .run = [](CliRun& r,
               const O& o) { return run_uninstall(r, o.item_id, o.json, o.if_host_running); }},

    {.words = "restore",
     .description = "Put the previous version of an item back",
     .usage = "usage: qelmar restore ID [--json] [--if-host-running=proceed|wait|skip]",
     .declare = [](CLI::App& v, O& o) { add_item_change(v, o, "Print the new workspace state"); },
     .run = [](CliRun& r,
               const O& o) { return run_restore(r, o.item_id, o.json, o.if_host_running); }},

    {.words = "clean",
     .description = "Remove old backups and downloaded packages",
     .usage = "usage: qelmar clean [--keep-backups N] [--keep-downloads] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Takes a number, while --keep-downloads is a plain switch: `clean --keep-backups 2
           // --keep-downloads` hands run_clean a 2 and a set flag.
           v.add_option("--keep-backups", o.clean.keep_backups,
                        "Backups kept per item (default 1)");
           v.add_flag("--keep-downloads", o.clean.keep_downloads, "Keep downloaded packages");
           v.add_flag("--json", o.clean.json, "Print the command's result");
         },
     .run = [](CliRun& r, const O& o) { return run_clean(r, o.clean); }},

    {.words = "status",
     .description = "Show the data folders, installed items and tasks",
     .usage = "usage: qelmar status [--json]",
     .declare = [](CLI::App& v, O& o) { v.add_flag("--json", o.json, "One JSON object"); },
     .run = [](CliRun& r, const O& o) { return run_status(r, o.json); }},

    {.words = "verify",
     .description = "Check installed files against what was installed",
     .usage = "usage: qelmar verify [ID... | --all] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Optional for the same reason as in update: the IDs and --all both go to run_verify,
           // which sees what was typed.
           v.add_option("ids", o.verify.ids, "Installed item IDs")->check(item_id_check());
           v.add_flag("--all", o.verify.all, "Every installed item");
           v.add_flag("--json", o.verify.json, "One JSON array, an object per item");
         },
     .run = [](CliRun& r, const O& o) { return run_verify(r, o.verify); }},

    {.words = "repair",
     .description = "Put back an item's changed and missing files",
     .usage = "usage: qelmar repair ID [--json] [--if-host-running=proceed|wait|skip]",
     .declare = [](CLI::App& v, O& o) { add_item_change(v, o, "Print the command's result"); },
     .run = [](CliRun& r,
               const O& o) { return run_repair(r, o.item_id, o.json, o.if_host_running); }},

    {.words = "hosts",
     .description = "Show detected Photoshop and SketchUp installations",
     .usage = "usage: qelmar hosts [--json]",
     .declare = [](CLI::App& v, O& o) { v.add_flag("--json", o.json, "One JSON object"); },
     .run = [](CliRun& r, const O& o) { return run_hosts(r, o.json); }},

    {.words = "app-update",
     .description = "Update Qelmar管理器 itself",
     .usage = "usage: qelmar app-update check|install [--json]"},
    {.words = "app-update check",
     .description = "Ask for a newer version",
     .usage = "usage: qelmar app-update check [--json]",
     .declare = [](CLI::App& v,
                   O& o) { v.add_flag("--json", o.json, "Print the update handle or null"); },
     .run = [](CliRun& r, const O& o) { return run_app_update_check(r, o.json); }},
    {.words = "app-update install",
     .description = "Download and install a newer version",
     .usage = "usage: qelmar app-update install [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Bound to the general o.json, as in `app-update check`; each of the two rows passes it
           // to its own function.
           v.add_flag("--json", o.json, "Print the handle, the progress events and the result");
         },
     .run = [](CliRun& r, const O& o) { return run_app_update_install(r, o.json); }},

    {.words = "sources",
     .description = "Studio catalogs signed with their own keys",
     .usage = "usage: qelmar sources add NAME URL --key KEY | list | remove NAME [--json]"},
    {.words = "sources add",
     .description = "Add a studio catalog and the key that signs it",
     .usage = "usage: qelmar sources add NAME URL --key KEY [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // The parser only asks that a name is present; the rule about its characters is help
           // text here. The name goes on as typed to run_sources_add, which sends it to
           // `add_catalog_source`. An error from that command is printed and ends with
           // kExitFailed, not as a usage error.
           v.add_option("name", o.source.name, "Source name: letters, digits, - and _")->required();
           // Declared after the name, so the second word of `sources add NAME URL` lands here.
           v.add_option("url", o.source.url, "https:// address of the catalog")->required();
           v.add_option("--key", o.source.key, "The minisign public key (RW...) that signs it");
           // Switches the answer from a fixed sentence to the list that the command returned.
           v.add_flag("--json", o.source.json, "Print the sources afterwards as JSON");
         },
     .run = [](CliRun& r, const O& o) { return run_sources_add(r, o.source); }},
    {.words = "sources list",
     .description = "Show the studio catalogs",
     .usage = "usage: qelmar sources list [--json]",
     .declare = [](CLI::App& v, O& o) { v.add_flag("--json", o.source.json, "One JSON array"); },
     .run = [](CliRun& r, const O& o) { return run_sources_list(r, o.source.json); }},
    {.words = "sources remove",
     .description = "Remove a studio catalog (installed items stay)",
     .usage = "usage: qelmar sources remove NAME [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // The name alone identifies the source: this verb binds neither url nor key, and
           // run_sources_remove sends only the name.
           v.add_option("name", o.source.name, "Source name")->required();
           v.add_flag("--json", o.source.json, "Print the sources afterwards as JSON");
         },
     .run = [](CliRun& r, const O& o) { return run_sources_remove(r, o.source); }},

    {.words = "apply",
     .description = "Bring this machine to a desired-state file",
     .usage = "usage: qelmar apply [FILE] [--dry-run] [--check] [--locked] [--prune] [--json] "
              "[--jobs N] [--if-host-running=proceed|wait|skip]",
     .declare =
         [](CLI::App& v, O& o) {
           // May be left out. The parser then writes nothing to o.apply.file, and the choice of
           // the default file is left to run_apply.
           v.add_option("file", o.apply.file,
                        "The desired-state file (default: the managed policy's)");
           v.add_flag("--dry-run", o.apply.dry_run, "Print the plan and stop");
           // Not tied to --dry-run by an exclusion, so both flags can reach run_apply together.
           v.add_flag("--check", o.apply.check,
                      "Change nothing; exit 3 when the machine differs from the file");
           v.add_flag("--locked", o.apply.locked, "Install exactly what qelmar.lock.json names");
           v.add_flag("--prune", o.apply.prune, "Uninstall installed items the file does not name");
           v.add_flag("--json", o.apply.json, "The plan, the events and the summary as JSON lines");
           v.add_flag("--refresh", o.apply.refresh, "Fetch the online catalogs even if cached");
           // The same 1 to 16 as for update, but written to the count in o.apply.
           add_jobs(v, o.apply.jobs);
           add_host_policy(v, o.apply.if_host_running);
         },
     .run = [](CliRun& r, const O& o) { return run_apply(r, o.apply); }},

    {.words = "hold",
     .description = "Keep an item at its version during updates",
     .usage = "usage: qelmar hold ID [--version V] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           add_item_id(v, o);
           // Without the option hold_version keeps its initial value; the parser does not look up
           // the installed version, so that default is left to run_hold.
           v.add_option("--version", o.hold_version,
                        "The version to keep (default: the installed one)");
           v.add_flag("--json", o.json, "Print the holds");
         },
     .run = [](CliRun& r, const O& o) { return run_hold(r, o.item_id, o.hold_version, o.json); }},
    {.words = "unhold",
     .description = "Let updates reach a held item again",
     .usage = "usage: qelmar unhold ID [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Shares item_id and its checks with hold, so an empty ID is refused in both.
           add_item_id(v, o);
           v.add_flag("--json", o.json, "Print the holds");
         },
     .run = [](CliRun& r, const O& o) { return run_unhold(r, o.item_id, o.json); }},

    {.words = "schedule",
     .description = "Run apply or update --all once a day",
     .usage = "usage: qelmar schedule enable [--at HH:MM] [--cooldown-hours N] | disable | status "
              "[--json]"},
    {.words = "schedule enable",
     .description = "Install the per-user agent or timer",
     .usage = "usage: qelmar schedule enable [--at HH:MM] [--cooldown-hours N] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // The check runs only on a value that was typed. The 03:00 in the help is not set here,
           // so it has to match what o.schedule.at stands for when the option is absent.
           v.add_option("--at", o.schedule.at, "Time of day, HH:MM (default 03:00)")
               ->check(time_of_day_check());
           // The upper bound is 24 * 365 = 8760 hours, one year of 365 days. 0 and 8760 are
           // accepted, 8761 is a usage error.
           v.add_option("--cooldown-hours", o.schedule.cooldown_hours,
                        "Hours a release waits before it is installed")
               ->check(CLI::Range(0, 24 * 365));
           v.add_flag("--json", o.schedule.json, "One JSON object");
         },
     .run = [](CliRun& r, const O& o) { return run_schedule_enable(r, o.schedule); }},
    {.words = "schedule disable",
     .description = "Remove the agent or timer",
     .usage = "usage: qelmar schedule disable [--json]",
     .declare = [](CLI::App& v, O& o) { v.add_flag("--json", o.json, "One JSON object"); },
     .run = [](CliRun& r, const O& o) { return run_schedule_disable(r, o.json); }},
    {.words = "schedule status",
     .description = "Whether it is enabled, and the past runs",
     .usage = "usage: qelmar schedule status [--json]",
     .declare = [](CLI::App& v, O& o) { v.add_flag("--json", o.json, "One JSON object"); },
     .run = [](CliRun& r, const O& o) { return run_schedule_status(r, o.json); }},
    {.words = "schedule run",
     .description = "One scheduled run (what the timer starts)",
     .usage = "usage: qelmar schedule run [--cooldown-hours N]",
     .declare =
         [](CLI::App& v, O& o) {
           // The same bounds as in `schedule enable`, so a number accepted there is accepted here
           // too; they should change together. Only the hours are passed to run_schedule_run, not
           // the whole schedule struct.
           v.add_option("--cooldown-hours", o.schedule.cooldown_hours, "Hours")
               ->check(CLI::Range(0, 24 * 365));
         },
     .run = [](CliRun& r, const O& o) { return run_schedule_run(r, o.schedule.cooldown_hours); }},

    {.words = "mirrors",
     .description = "The mirrors downloads try before the vendor",
     .usage = "usage: qelmar mirrors add URL | list | remove URL [--json]"},
    {.words = "mirrors list",
     .description = "Show the mirrors in the order they are tried",
     .usage = "usage: qelmar mirrors list [--json]",
     .declare = [](CLI::App& v, O& o) { v.add_flag("--json", o.mirror.json, "One JSON object"); },
     .run = [](CliRun& r, const O& o) { return run_mirrors_list(r, o.mirror.json); }},
    {.words = "mirrors add",
     .description = "Add a mirror (https:// or file:// base address)",
     .usage = "usage: qelmar mirrors add URL [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Only the presence of the address is checked by the parser; the allowed schemes are
           // named in the description alone.
           v.add_option("url", o.mirror.address, "Base address")->required();
           v.add_flag("--json", o.mirror.json, "Print the mirror settings");
         },
     .run =
         [](CliRun& r, const O& o) {
           // Adding and removing share one function, and this argument tells them apart: true adds
           // the address, and the row for `mirrors remove` passes false.
           return run_mirrors_change(r, o.mirror.address, true, o.mirror.json);
         }},
    {.words = "mirrors remove",
     .description = "Remove a mirror",
     .usage = "usage: qelmar mirrors remove URL [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Binds the same field as `mirrors add`, because both verbs hand it to
           // run_mirrors_change.
           v.add_option("url", o.mirror.address, "Base address")->required();
           v.add_flag("--json", o.mirror.json, "Print the mirror settings");
         },
     .run =
         [](CliRun& r, const O& o) {
           return run_mirrors_change(r, o.mirror.address, false, o.mirror.json);
         }},

    {.words = "mirror",
     .description = "Fill a folder that serves as a mirror",
     .usage = "usage: qelmar mirror sync DIR [--items ID... | --all | --lock FILE] [--json]"},
    {.words = "mirror sync",
     .description = "Download packages into DIR in the mirror layout, with the signed catalogs",
     .usage = "usage: qelmar mirror sync DIR [--items ID... | --all | --lock FILE] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // The bundle verbs use this field too, for the path of their file.
           v.add_option("dir", o.mirror.folder, "The mirror's folder")->required();
           add_item_choice(v, o.mirror);
           v.add_flag("--json", o.mirror.json, "One JSON object");
         },
     .run = [](CliRun& r, const O& o) { return run_mirror_sync(r, o.mirror); }},

    {.words = "bundle",
     .description = "Offline bundles for machines without a connection",
     .usage = "usage: qelmar bundle export FILE [--items ID... | --all | --lock FILE] | import "
              "FILE [--allow-expired] [--json]"},
    {.words = "bundle export",
     .description = "Write the catalogs and packages into one file",
     .usage = "usage: qelmar bundle export FILE [--items ID... | --all | --lock FILE] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Here o.mirror.folder holds the path of a file. Using MirrorOptions for bundles as
           // well lets add_item_choice serve both this verb and `mirror sync`.
           v.add_option("file", o.mirror.folder, "The bundle to write (.qelmarbundle)")->required();
           add_item_choice(v, o.mirror);
           v.add_flag("--json", o.mirror.json, "One JSON object");
         },
     .run = [](CliRun& r, const O& o) { return run_bundle_export(r, o.mirror); }},
    {.words = "bundle import",
     .description = "Check a bundle and take it into the caches",
     .usage = "usage: qelmar bundle import FILE [--allow-expired] [--json]",
     .declare =
         [](CLI::App& v, O& o) {
           // Again a file path in o.mirror.folder. Import declares no item choice, so --items,
           // --all and --lock are not options of this verb.
           v.add_option("file", o.mirror.folder, "The bundle")->required();
           // Bound by this verb alone; `mirror sync` and `bundle export` share the struct but
           // leave the field at its initial value.
           v.add_flag("--allow-expired", o.mirror.allow_expired,
                      "Also take catalogs whose signature has expired");
           v.add_flag("--json", o.mirror.json, "One JSON object");
         },
     .run = [](CliRun& r, const O& o) { return run_bundle_import(r, o.mirror); }},

    {.words = "offline",
     .description = "Turn the offline setting on or off",
     .usage = "usage: qelmar offline on|off",
     .declare =
         [](CLI::App& v, O& o) {
           // Stays a string, and the check leaves run_offline_setting just two values to tell
           // apart. The comparison is case-sensitive, as no ignore_case is given: `offline On` is
           // a usage error.
           v.add_option("state", o.mirror.state, "on or off")
               ->required()
               ->check(CLI::IsMember({"on", "off"}));
         },
     .run = [](CliRun& r, const O& o) { return run_offline_setting(r, o.mirror.state); }},
});

}  // namespace

// The span refers to kVerbs itself, which lives as long as the program, so a caller may keep it
// without copying the rows.
std::span<const Verb> verb_table() { return kVerbs; }

}  // namespace qelmar::desktop::cli
