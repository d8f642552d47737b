// How the program says that something failed, at every seam: a `Failure`
// names what failed and why, in words the reader of the message knows. An
// action that can fail returns std::optional<Failure> (nothing: it was done);
// a value that can fail comes as a Result<T>. Host error numbers and raw
// descriptors never leave src/system: it turns them into a Cause there, and
// the words of a cause are given in one place (CauseWords).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace appgen {

// Why something failed, as the program tells causes apart: each is one kind
// of answer the host (or a file's bytes) gave.
enum class Cause : std::uint8_t {
    kMissing,        // no such file or directory
    kNotADirectory,  // a part of the path is not a directory
    kDenied,         // permission denied
    kExists,         // the name is taken
    kNoSpace,        // no space (or quota) left
    kTooLarge,       // the file grew past the size limit
    kReadOnly,       // the file system is read-only
    kIsDirectory,    // it is a directory
    kNotRegular,     // not a regular file (a pipe, a device, a link)
    kNameTooLong,    // the name is too long
    kBadName,        // the name cannot stand as a file's name (a "/", a control code, nothing)
    kLinkLoop,       // a symbolic link stands where none may, or links loop
    kInUse,          // busy, or held by another process
    kTooManyOpen,    // too many open files
    kNoDevice,       // the device is not there
    kDeviceError,    // the disk or the device reported an error
    kInterrupted,    // a signal or the caller broke it off
    kTimedOut,       // it took longer than allowed
    kRefused,        // the other end refused the connection
    kUnreachable,    // no route to the other end
    kConnection,     // the connection was reset or is gone
    kBadData,        // the bytes do not hold what they should (a file's format)
    kTooLong,        // more bytes than the bound allows
    kUnsupported,    // the program cannot work with it (a terminal that cannot place the cursor)
    kOther,          // the host refused it for a reason the program does not name
};

// The cause in words, as every message of the program gives it.
constexpr std::string_view CauseWords(Cause cause) {
    switch (cause) {
        case Cause::kMissing: return "no such file or directory";
        case Cause::kNotADirectory: return "a part of the path is not a directory";
        case Cause::kDenied: return "permission denied";
        case Cause::kExists: return "the name is taken";
        case Cause::kNoSpace: return "no space left";
        case Cause::kTooLarge: return "the file is too large";
        case Cause::kReadOnly: return "the file system is read-only";
        case Cause::kIsDirectory: return "it is a directory";
        case Cause::kNotRegular: return "it is not a regular file";
        case Cause::kNameTooLong: return "the name is too long";
        case Cause::kBadName: return "the name cannot stand as a file name";
        case Cause::kLinkLoop: return "a symbolic link stands in the way";
        case Cause::kInUse: return "it is in use";
        case Cause::kTooManyOpen: return "too many open files";
        case Cause::kNoDevice: return "the device is not there";
        case Cause::kDeviceError: return "the disk reported an error";
        case Cause::kInterrupted: return "it was interrupted";
        case Cause::kTimedOut: return "it timed out";
        case Cause::kRefused: return "connection refused";
        case Cause::kUnreachable: return "no route to the other end";
        case Cause::kConnection: return "the connection is gone";
        case Cause::kBadData: return "its contents are not valid";
        case Cause::kTooLong: return "it is too long";
        case Cause::kUnsupported: return "the program cannot work with it";
        case Cause::kOther: return "the system refused it";
    }
    return "the system refused it";
}

// What failed and why. `what` is the thing as the reader knows it ("sendmail
// /usr/sbin/sendmail", "spool directory /srv/apply", "line 3 (node)"), `why`
// the reason in words; `cause` lets a caller act on the kind of failure
// without reading the words.
struct Failure {
    std::string what;
    std::string why;
    Cause cause = Cause::kOther;

    // "what: why", or `why` alone when there is no `what`.
    std::string Message() const { return what.empty() ? why : what + ": " + why; }
};

// The failure of `what` for `cause`, in the cause's own words.
inline Failure FailureOf(std::string what, Cause cause) {
    return Failure{std::move(what), std::string(CauseWords(cause)), cause};
}

// A value, or the failure that stands where it would be.
template <class T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}            // NOLINT: a value is a result
    Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT: so is a failure

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

}  // namespace appgen
