// The applications of a Maildir, read from appgen's messages in it.
#include "staff/maildir.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/shown_text.h"
#include "delivery/mail_read.h"
#include "export/formats.h"
#include "model/spool_log.h"
#include "system/directory.h"
#include "system/files.h"

namespace appgen::staff {
namespace {

// Far more than the message of any application.
constexpr std::size_t kLongestMessage = std::size_t{4} << 20;

struct Found {
    std::string name;     // as the staff see it
    // Kept with its directory in front, as "new/NAME" or "cur/NAME", so that a line about it can
    // name the whole path.
    std::string message;  // the message's own file name
    MailedApplicationFile application;
};

// Every application of the Maildir, in the order of the messages' names (a
// Maildir's names start with the time of delivery), named once each.
Result<std::vector<Found>> Applications(const std::string& dir,
                                        const std::function<void(const std::string&)>& skipped) {
    std::vector<std::pair<std::string, std::string>> messages;  // "new/NAME" or "cur/NAME", the message
    for (const char* sub : {"new", "cur"}) {
        const std::string in = dir + "/" + sub;
        auto failure = ForEachRegularFile(
            in,
            [&](FoundFile& found) {
                const Result<FileContents> read = ReadWhole(found.file, kLongestMessage);
                const std::string path = in + "/" + std::string(found.name);
                // A message that cannot be read costs only itself: it is reported, when there is
                // anyone to report to, and the walk goes on. Only a directory that cannot be
                // walked ends the whole reading, below.
                if (!read) {
                    if (skipped) skipped(ShownText(path) + ": skipped: " + read.failure().Message());
                    return;
                }
                // Only the bytes are gathered here. Parsing and naming wait until both directories
                // are in and sorted, because which message gets the plain name depends on that
                // order.
                messages.emplace_back(std::string(sub) + "/" + std::string(found.name), read->bytes);
            },
            [&](std::string_view name, const Failure& why) {
                if (skipped) skipped(ShownText(in + "/" + std::string(name)) + ": skipped: " + why.Message());
            });
        if (failure) return *failure;
    }
    // The name without its directory: "cur/1735000000.M1P2.mail" gives "1735000000.M1P2.mail".
    // Sorting by it mixes the two directories by delivery; sorting by the whole path would put all
    // of cur/ before new/.
    const auto base = [](const std::string& at) { return at.substr(at.find('/') + 1); };
    std::sort(messages.begin(), messages.end(),
              [&](const auto& a, const auto& b) { return base(a.first) < base(b.first); });
    std::vector<Found> found;
    std::map<std::string, int> taken;
    for (auto& [at, bytes] : messages) {
        std::optional<MailedApplicationFile> application = ReadApplicationMessage(bytes);
        if (!application) {
            if (skipped) skipped(ShownText(dir + "/" + at) + ": skipped: no application of appgen's");
            continue;
        }
        std::string name = application->file_name;
        // The count is kept under the attachment's plain name, so the first ZED.ART stays as it is
        // and each later one gets '@' and its message's name. That name is cut at ':' because a
        // Maildir puts its flags there ("...mail:2,S") and they change as the mail is read; the
        // application's name must not change with them.
        if (taken[name]++ > 0) name.append(1, '@').append(base(at).substr(0, base(at).find(':')));
        found.push_back({std::move(name), at, std::move(*application)});
    }
    return found;
}

}  // namespace

std::optional<Failure> ReadMaildir(const std::string& dir, const VisitFile& visit,
                                   const std::function<FindFacts()>& find,
                                   const std::function<void(const std::string&)>& skipped) {
    Result<std::vector<Found>> found = Applications(dir, skipped);
    if (!found) return found.failure();
    for (Found& f : *found) {
        const std::int64_t when = f.application.unix_time;
        visit(f.name, FileContents{f.application.bytes, when}, when);
    }
    // Asked for only after the last visit: LoadReview's `find` sizes its facts and indexes its
    // names from the items visited so far, so an earlier call would miss the rest.
    const FindFacts facts = find();
    for (const Found& f : *found) {
        LogFacts* into = facts(f.name);
        // Null means that the visitor kept no file of this name, so there is nothing to fill in.
        if (!into) continue;
        into->named = true;
        // Escaped as a log's values are, because LoadReview unescapes time and source whichever
        // way they came.
        into->time = model::EscapeLogValue(exporting::UtcTime(f.application.unix_time));
        into->source = model::EscapeLogValue(f.application.source);
        // Each came by mail: it is with the group's staff already.
        into->mailed = true;
    }
    return std::nullopt;
}

std::optional<Failure> ReadApplicationsIn(const std::string& directory, bool maildir, const VisitFile& visit,
                                          const std::function<FindFacts()>& find, const SkippedFile& skipped_file,
                                          const std::function<void(const std::string&)>& skipped_message) {
    if (maildir) return ReadMaildir(directory, visit, find, skipped_message);
    return ReadSpoolDirectory(directory, visit, find, skipped_file);
}

// Goes through the whole Maildir again, since a name with '@' exists only in relation to the
// messages sorted before it. The scan is given no `skipped`, so looking up one application does
// not repeat the lines about the others.
Result<FileContents> ReadMaildirApplication(const std::string& dir, const std::string& name) {
    Result<std::vector<Found>> found = Applications(dir, {});
    if (!found) return found.failure();
    for (Found& f : *found) {
        if (f.name == name) return FileContents{std::move(f.application.bytes), f.application.unix_time};
    }
    return Failure{"", "no message of the Maildir carries it", Cause::kMissing};
}

}  // namespace appgen::staff
