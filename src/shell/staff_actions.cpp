// The staff's actions.
#include "shell/staff_actions.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/shown_text.h"
#include "delivery/mail.h"
#include "shell/delivery_settings.h"
#include "shell/launch.h"
#include "shell/pack_actions.h"
#include "shell/run_session.h"
#include "staff/export.h"
#include "staff/list.h"
#include "staff/review.h"
#include "staff/review_screen.h"
#include "staff/show.h"
#include "system/decisions_file.h"
#include "system/host.h"
#include "system/process.h"

namespace appgen {
namespace {

// The name in --kind is looked up among the built-in kinds here; for a list with a pack,
// KindOfPack replaces the result.
staff::ExportOptions ExportOptionsOf(const Options& options) {
    staff::ExportOptions exported;
    exported.format = options.format;
    if (options.kind) exported.kind = model::KindNamed(*options.kind);
    exported.state = options.state;
    return exported;
}

// --kind among the kinds of the pack: false, said on standard error, when
// the pack has no kind of that name.
bool KindOfPack(const packs::Pack& pack, const Options& options, staff::ExportOptions& exported) {
    exported.kinds = pack.Kinds();
    // Drops what ExportOptionsOf found among the built-in kinds, so that a name the pack lacks
    // cannot leave a built-in kind behind. Without --kind it stays null, which means no filter by
    // kind.
    exported.kind = nullptr;
    if (!options.kind) return true;
    exported.kind = pack.KindNamed(*options.kind);
    if (exported.kind) return true;
    std::string names;
    for (const model::Kind& kind : pack.Kinds()) names += (names.empty() ? "" : ", ") + std::string(kind.name);
    // The caller must have --forms set, since it is dereferenced here. Both arguments go through
    // ShownText before they reach the terminal.
    std::fprintf(stderr, "appgen: --kind takes %s (the kinds of the pack in %s), not '%s'\n", names.c_str(),
                 ShownText(*options.forms).c_str(), ShownText(*options.kind).c_str());
    return false;
}

// --list DIR: the table, or the export --format asks for.
int ListOrExport(const Options& options, const staff::ExportOptions& exported) {
    if (options.format != exporting::Format::kText) {
        return staff::RunListExport(options.path.c_str(), exported, stdout, stderr, options.maildir);
    }
    return staff::RunList(options.path.c_str(), StandardOutputWidth(), exported.kind, stdout, stderr, options.state,
                          options.maildir, exported.kinds);
}

}  // namespace

// Gives the process's exit status. Refusals made here, such as a pack with faults or an unknown
// kind, give 2; otherwise the status is that of the action run. `detected` may hold a failure,
// which matters just to the actions that draw.
int RunStaff(const Options& options, const Result<TerminalCaps>& detected) {
    if (options.format == exporting::Format::kXlsx && StandardOutputIsTerminal()) {
        // A workbook is no text: its bytes would garble the terminal.
        std::fprintf(stderr, "appgen: --format xlsx writes a workbook, not text: send standard output to a file "
                             "(appgen ... --format xlsx > applications.xlsx)\n");
        return 2;
    }
    switch (options.action) {
        case Options::Action::kList: {
            // Files of a group's own kinds are read by its pack, --kind named among them.
            staff::ExportOptions exported = ExportOptionsOf(options);
            if (options.forms) {
                const auto pack = CheckedPack(*options.forms);
                if (!pack) return 2;
                if (!KindOfPack(*pack, options, exported)) return 2;
                // Runs inside this block because `exported` refers to kinds the pack owns, and
                // `pack` is released when the block ends.
                return ListOrExport(options, exported);
            }
            return ListOrExport(options, exported);
        }
        case Options::Action::kShow: {
            // A file of a group's own kinds, read by its pack.
            std::shared_ptr<const packs::Pack> pack;
            staff::ExportOptions exported = ExportOptionsOf(options);
            if (options.forms) {
                pack = CheckedPack(*options.forms);
                if (!pack) return 2;
                exported.kinds = pack->Kinds();
            }
            if (options.format != exporting::Format::kText) {
                return staff::RunShowExport(options.path.c_str(), exported, stdout, stderr, options.maildir);
            }
            // NO_COLOR counts when it is set to something: "1" turns colours off, while an empty
            // value is the same as none.
            const bool no_colour = !Environment("NO_COLOR").value_or("").empty();
            const ShowPlan plan =
                PlanShow(options, detected, StandardOutputIsTerminal(), no_colour);
            if (plan.way == ShowWay::kLines) {
                return staff::RunShowLines(options.path.c_str(), plan.first_line, stdout, stderr, options.maildir,
                                           exported.kinds);
            }
            staff::ShowOptions show;
            show.caps = plan.caps;
            show.maildir = options.maildir;
            if (pack) show.kinds = pack->Kinds();
            // The form needs a session on the terminal, so on_terminal is set for this way alone;
            // otherwise RunShow gets it unset.
            if (plan.way == ShowWay::kForm) {
                SessionSettings settings;
                settings.caps = show.caps;
                // `settings` is captured by copy because it goes out of scope before RunShow can
                // call this. The inner lambdas may borrow, as OverLink runs them before it
                // returns.
                show.on_terminal = [settings](const staff::Application& application) {
                    return OverLink(LaunchPlan{}, nullptr, TerminalMode::kRaw,
                                    [&](Transport& transport, const TerminalTransport* terminal) {
                                        return RunScreens(transport, terminal, settings,
                                                          [&] { staff::ShowApplication(application); });
                                    });
                };
            }
            return staff::RunShow(options.path.c_str(), show);
        }
        case Options::Action::kReview: {
            staff::ReviewDesk desk;
            desk.directory = options.path;
            desk.staff = LoginName();
            // A function rather than a text, so that the time is taken when it is asked for and
            // not when a long review began.
            desk.now_text = [] { return UtcTimeText(UnixTime()); };
            if (options.mail) desk.mail = MailSettingsOf(options);
            desk.maildir = options.maildir;
            // Each message that is no application is said once, on standard
            // error: at once as lines, after the screens are given back.
            std::set<std::string> skipped;
            std::vector<std::string> said_later;
            // Both ends must be terminals for the screens: with output piped to a pager, or input
            // from a file, the review goes as lines even without --plain.
            bool lines = options.presentation == Presentation::kPlain ||
                         !StandardOutputIsTerminal() || !StandardInputIsTerminal();
            // With --charset cp437 a failed detection does not force lines. In the other cases it
            // does, even when --full-screen was asked for.
            if (!lines && options.charset != Charset::kCp437 && !detected) {
                // A terminal that cannot place the cursor gets the review as lines, and why.
                std::printf("appgen: %s; the review goes on as lines.\n", detected.failure().Message().c_str());
                lines = true;
            }
            // Borrows `skipped`, `said_later` and `lines`, which live as long as `desk` does.
            // `lines` is settled by now, so a message goes the same way throughout.
            desk.skipped = [&](const std::string& line) {
                // insert gives false for a line already in the set, so a message met again on a
                // second reading of the directory is not repeated.
                if (!skipped.insert(line).second) return;
                if (lines) {
                    std::fprintf(stderr, "appgen: %s\n", line.c_str());
                } else {
                    said_later.push_back(line);
                }
            };
            if (lines) return staff::RunPlainReview(desk, stdin, stdout);
            SessionSettings settings;
            settings.caps = ShowCaps(options, detected);
            // Set after ShowCaps, so NO_COLOR overrides whatever colours were detected or chosen.
            if (!Environment("NO_COLOR").value_or("").empty()) settings.caps.colours = ColourMode::kMonochrome;
            const int status = OverLink(LaunchPlan{}, nullptr, TerminalMode::kRaw,
                                        [&](Transport& transport, const TerminalTransport* terminal) {
                                            return RunScreens(transport, terminal, settings,
                                                              [&] { staff::RunReviewScreen(desk); });
                                        });
            // OverLink has returned, and its terminal transport went with it, so these lines land
            // on the ordinary screen and not in the middle of the review's. They leave `status` as
            // it was.
            for (const std::string& line : said_later) std::fprintf(stderr, "appgen: %s\n", line.c_str());
            return status;
        }
        case Options::Action::kCheckForms:
            // The terminal's abilities matter only to --preview; the plain check prints text.
            return RunCheckForms(options.path, options.preview, ShowCaps(options, detected), stdout,
                                         stderr);
        case Options::Action::kWriteForms: return RunWriteForms(options.path, stdout, stderr);
        case Options::Action::kMailPending:
            // The lines are printed as they come, without the "appgen: " put before the other
            // messages here.
            return RunMailPending(options.path, MailSettingsOf(options), [](const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
            });
        // Running the program, --help and --version are no staff actions; one that arrives here
        // does nothing and gives 2.
        default: return 2;
    }
}

}  // namespace appgen
