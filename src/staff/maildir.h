// The applications of a Maildir that the fronts' mail fills (README's "When
// one machine is not enough"): each message of appgen's carries one
// application as its attachment, and the message's own headers give its time
// and source, as a spool's log does for its files.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/failure.h"
#include "staff/list.h"

namespace appgen::staff {

// Each message of the Maildir `dir` (new/, then cur/; tmp/ holds messages
// still on their way) that is an application of appgen's, visited as a file
// of its attachment's name, its time the message's Date; a name that an
// earlier message took gets the message's own file name after it
// ("ZED.ART@1735000000.M1P2.mail"), so that no application hides another.
// Then the facts `find` gives, as the log would give them: the Date and the
// source its Subject names. `skipped` gets one line for each message that is
// no application of appgen's, or cannot be read. The failure when new/ or
// cur/ cannot be read.
std::optional<Failure> ReadMaildir(const std::string& dir, const VisitFile& visit,
                                   const std::function<FindFacts()>& find,
                                   const std::function<void(const std::string&)>& skipped);

// The applications of `directory` as ReadSpoolDirectory reads them, or with
// `maildir` as ReadMaildir does (`skipped_file` then unused).
std::optional<Failure> ReadApplicationsIn(const std::string& directory, bool maildir, const VisitFile& visit,
                                          const std::function<FindFacts()>& find, const SkippedFile& skipped_file,
                                          const std::function<void(const std::string&)>& skipped_message);

// The application named `name` in the Maildir `dir`, as ReadMaildir names it;
// a failure when no message carries it.
Result<FileContents> ReadMaildirApplication(const std::string& dir, const std::string& name);

}  // namespace appgen::staff
