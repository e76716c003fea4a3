/*
 * Builds the program's usage as one Document from tables. The synopsis forms come from the option
 * table's rows, sorted by their flags. The OPTIONS terms come from each row's names, placeholder
 * and Description, and EXIT STATUS comes from kExitStatusMeanings; the rest is prose written here,
 * with the rule names read from the registry. SynopsisForms calls Form once for each camera-giving
 * row, unwatched and then watched. Each form holds the program, any watch rows, the lead and every
 * other row that form accepts, with Item bracketing the optional ones. UsageDocument puts the
 * sections in order, and UsageText renders them as plain text.
 */
#include "cli/Usage.h"

#include "cli/ExitStatus.h"
#include "cli/OptionTable.h"
#include "core/rules/RuleRegistry.h"

namespace cli {

namespace {

using Kind = Block::Kind;

// How a row stands in one form of the synopsis.
std::string Item(const OptionRow& row, const OptionRow* follower, bool needed) {
    // An item is the row's name, its placeholder, the row that follows it as an optional repeat,
    // and a trailing ... when it repeats. An item that is not needed is bracketed whole. For a
    // hypothetical optional, repeating row -s with placeholder F, followed by -a with placeholder
    // G, this gives [-s F [-a G ...] ...].
    std::string item = row.name;
    if (row.placeholder != nullptr) item += std::string(" ") + row.placeholder;
    if (follower != nullptr) {
        item += std::string(" [") + follower->name + " " + follower->placeholder + " ...]";
    }
    if ((row.flags & kRepeats) != 0) item += " ...";
    return needed ? item : "[" + item + "]";
}

// The form led by `lead` (a way of giving the cameras), watched or not.
std::vector<std::string> Form(const std::string& program, const OptionRow& lead, bool watching) {
    // The table is held by reference so that the row pointers and the index arithmetic below refer
    // to one vector. lead must be one of its rows.
    const std::vector<OptionRow>& table = OptionTable();
    const auto followerOf = [&](const OptionRow& row) -> const OptionRow* {
        // The follower is the row right after this one, found by its offset from the table's start
        // plus one. It counts only when it carries kFollows, and the last row has none.
        const std::size_t next = static_cast<std::size_t>(&row - table.data()) + 1;
        return next < table.size() && (table[next].flags & kFollows) != 0 ? &table[next] : nullptr;
    };
    std::vector<std::string> form{program};
    // A watched form begins with every kWatches row, by bare name and never bracketed, ahead of
    // the lead.
    if (watching) {
        for (const OptionRow& row : table) {
            if ((row.flags & kWatches) != 0) form.push_back(row.name);
        }
    }
    // The lead is always needed, since it is what makes this form.
    form.push_back(Item(lead, followerOf(lead), true));
    for (const OptionRow& row : table) {
        const unsigned flags = row.flags;
        // Another way of giving the cameras is left out only when it does not repeat; a repeating
        // camera row stays as an item in the other forms.
        const bool otherWay = (flags & kCameras) != 0 && (flags & kRepeats) == 0;
        // Unwatched forms drop rows marked kWatchTime, and watched forms drop rows marked
        // kNotWatching.
        const bool refused = (flags & (watching ? kNotWatching : kWatchTime)) != 0;
        // These rows are not listed again here: alone rows get forms of their own, watch rows are
        // already placed first, and following rows appear only inside their leader's item.
        if (&row == &lead || otherWay || refused || (flags & (kAlone | kWatches | kFollows)) != 0) {
            continue;
        }
        // A needed row turns optional when the lead gives settings and the row has a fromFile
        // entry, since the file may supply it. Such a kNeeded row is bracketed in forms led by a
        // kGivesSettings row and bare in all others.
        const bool fileGivesIt = (lead.flags & kGivesSettings) != 0 && row.fromFile != nullptr;
        form.push_back(Item(row, followerOf(row), (flags & kNeeded) != 0 && !fileGivesIt));
    }
    return form;
}

// Gives one term per row, in table order. The term is the long name with its placeholder, then the
// short name with the same placeholder when there is one, and the row's Description is its text. A
// hypothetical row --out, -o with placeholder D reads --out D, -o D.
std::vector<Term> OptionTerms() {
    std::vector<Term> terms;
    for (const OptionRow& row : OptionTable()) {
        const std::string value =
            row.placeholder != nullptr ? std::string(" ") + row.placeholder : "";
        std::string name = row.name + value;
        if (row.shortName != nullptr) name += std::string(", ") + row.shortName + value;
        terms.push_back({name, Description(row)});
    }
    return terms;
}

// The exit statuses from their own table: the number, then its meaning.
std::vector<Term> StatusTerms() {
    std::vector<Term> terms;
    // Terms follow the table's order, with the enum's value as the term; LinesOf splits the
    // meaning into the lines of one paragraph.
    for (const ExitStatusMeaning& row : kExitStatusMeanings) {
        terms.push_back({std::to_string(static_cast<int>(row.status)),
                         {Lines(Kind::Paragraph, LinesOf(row.meaning))}});
    }
    return terms;
}

// Wraps the terms into a Terms block with the column the caller gives: 18 for the options, 5 for
// the exit statuses.
Block TermList(std::vector<Term> terms, std::size_t column) {
    Block block;
    block.kind = Kind::Terms;
    block.terms = std::move(terms);
    block.column = column;
    return block;
}

}  // namespace

// All unwatched forms come first, then the watched ones, then one for each kAlone row, each pass
// in table order. Every kCameras row leads an unwatched form, and also a watched one unless it is
// marked kNotWatching. So two camera rows, one of them refusing the watch, give three forms before
// the alone ones.
std::vector<std::vector<std::string>> SynopsisForms(const std::string& program) {
    std::vector<std::vector<std::string>> forms;
    for (const bool watching : {false, true}) {
        for (const OptionRow& row : OptionTable()) {
            const bool refused = watching && (row.flags & kNotWatching) != 0;
            if ((row.flags & kCameras) != 0 && !refused) {
                forms.push_back(Form(program, row, watching));
            }
        }
    }
    for (const OptionRow& row : OptionTable()) {
        // An option that answers alone stands with nothing but the program's name.
        if ((row.flags & kAlone) != 0) forms.push_back({program, row.name});
    }
    return forms;
}

// Each section is a title with its blocks. Only the synopsis, the two term lists and the rule
// names in DESCRIPTION come from tables, so a change to the options, statuses or rule names
// reaches the help without editing this prose.
Document UsageDocument(const std::string& program) {
    Block synopsis;
    synopsis.kind = Kind::Forms;
    synopsis.forms = SynopsisForms(program);
    return {
        {"NAME",
         {Lines(Kind::Paragraph, {program + " - sort surveillance recordings by camera channel"})}},
        {"SYNOPSIS", {synopsis}},
        {"DESCRIPTION",
         {Lines(Kind::Paragraph,
                {
                    "Takes one picture of every entry of the scan folder (not of its sub-folders)",
                    "and compares it with each sample's pictures by the rule --match names",
                    std::string("(") + core::RecommendedRule().Name() + " unless told otherwise; " +
                        core::WindowRule().Name() + " is the kestrelSort window's rule).",
                    "A recording within the rule's threshold of a sample moves into the folder",
                    "of the nearest such sample (of equally near ones, the one given first) in",
                    "the result folder: the first sample is 样本-1, the second 样本-2, and so",
                    "on, as in the kestrelSort window; a camera named in a --cameras file has",
                    "a folder of its own name. A camera whose look changes (infrared at",
                    "night, another preset) may be given more pictures with --also after its",
                    "--sample: the nearest of them decides, and the camera keeps one folder.",
                    "Recordings that match no sample, or cannot be read, stay where they are. A",
                    "move never replaces a file and keeps what mv keeps (owner, group, mode,",
                    "times, extended attributes; where the owner cannot be kept, setuid and",
                    "setgid are dropped); across disks a recording is removed only once its",
                    "copy is complete. A move cut short by a crash is finished by the next",
                    "scan. Links in the scan folder that lead to a recording there keep",
                    "leading to it wherever it moves. The result folder is created when it is",
                    "missing.",
                })}},
        {"OPTIONS",
         {
             TermList(OptionTerms(), 18),
             Lines(Kind::Paragraph,
                   {"Each option that takes a value takes it once (--sample once per sample).",
                    "A value that is one of these options is refused; write --result=-x or",
                    "--result -- -x for a name that starts with -."}),
             Lines(Kind::Paragraph,
                   {"Progress goes to standard error: a bar on a terminal, a line every few",
                    "seconds otherwise. The listing and the summary go to standard output.",
                    "Ctrl-C (or SIGTERM, or SIGHUP when the terminal goes) stops the scan: no",
                    "move starts after it (one under way ends or rolls back), and the summary",
                    "is printed; every recording is then in exactly one place. A recording",
                    "that matches but cannot be moved is named on standard error with the",
                    "reason, and stays in the scan folder; so is a link that cannot follow",
                    "its moved recording."}),
             Lines(Kind::Paragraph,
                   {"The program creates its files (copies, the report, the sheets) without",
                    "ever replacing a file or writing through a link, and removes only what",
                    "it can prove it made; the one file it replaces is the earlier report."}),
             Lines(Kind::Paragraph,
                   {"A scan holds its scan folder and its result folder until it ends: a",
                    "second scan of either, started meanwhile, ends at once with status 10."}),
         }},
        {"SERVICE",
         {
             Lines(Kind::Paragraph,
                   {"The package ships a systemd service that runs --watch on one scan",
                    "folder: kestrelsort-watch@NAME reads /etc/kestrelsort/NAME.toml, a",
                    "--cameras file that also gives scan-folder and result-folder (and may",
                    "give rule, settle, rescan and report). NAME takes letters, digits and",
                    ": _ . - only. To set one up:"}),
             Lines(Kind::Commands,
                   {"$ sudo install -d /etc/kestrelsort", "$ sudoedit /etc/kestrelsort/yard.toml",
                    "$ sudo systemctl daemon-reload",
                    "$ sudo systemctl enable --now kestrelsort-watch@yard",
                    "$ sudo journalctl -u kestrelsort-watch@yard -f"}),
             Lines(Kind::Paragraph,
                   {"The service may write only in the scan folder, the result folder and",
                    "the report's folder of its file, and sees the rest of the system",
                    "read-only: daemon-reload opens those folders to it (run it again",
                    "after changing them), and the result folder must exist, since the",
                    "service cannot make it. A file that cannot be used is said in the",
                    "kernel's log, and its service gets no folders. Folders under /tmp are",
                    "the service's own, empty ones. Starting ends once the first scan has",
                    "sorted what lay there complete; recordings still written, or changed",
                    "within the settle time, are not waited for but sorted once complete.",
                    "systemctl status shows what the watch last said. systemctl reload",
                    "reads the cameras again (where the file gives a report, their names",
                    "must stay those of its columns; the other settings take effect at the",
                    "next start); systemctl stop stops the watch: no move starts after it.",
                    "After a failure the service starts again in 30 seconds, except when",
                    "its file is wrong (status 2), and stays failed after five failures",
                    "within ten minutes."}),
         }},
        {"EXIT STATUS", {TermList(StatusTerms(), 5)}},
        {"EXAMPLE",
         {
             Lines(Kind::Command,
                   {program + " --sample gate.mp4 --sample yard.mp4 \\",
                    "--scan /srv/exports/today --result /srv/sorted --report today.csv"}),
             Lines(Kind::Paragraph,
                   {"The yard camera turns to infrared at night; one of its night recordings",
                    "as a second picture files its night recordings with its day ones:"}),
             Lines(Kind::Command,
                   {program + " --sample gate.mp4 \\", "--sample yard.mp4 --also yard-night.mp4 \\",
                    "--scan /srv/exports/today --result /srv/sorted"}),
         }},
    };
}

// --help renders the same Document that the manual page is made from, so the two share one source.
std::string UsageText(const std::string& program) { return PlainText(UsageDocument(program)); }

}  // namespace cli
