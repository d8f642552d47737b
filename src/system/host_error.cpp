// The table of the host's error numbers.
#include "system/host_error.h"

#include <cerrno>
#include <utility>

namespace appgen {

Cause CauseOf(int host_error) {
    switch (host_error) {
        case ENOENT: return Cause::kMissing;
        case ENOTDIR: return Cause::kNotADirectory;
        case EACCES: case EPERM: return Cause::kDenied;
        case EEXIST: case ENOTEMPTY: return Cause::kExists;
        case ENOSPC: case EDQUOT: return Cause::kNoSpace;
        case EFBIG: return Cause::kTooLarge;
        case EROFS: return Cause::kReadOnly;
        case EISDIR: return Cause::kIsDirectory;
        case ENAMETOOLONG: return Cause::kNameTooLong;
        case ETXTBSY: case EBUSY: case EWOULDBLOCK: return Cause::kInUse;  // EWOULDBLOCK: a lock another holds
        case EMFILE: case ENFILE: return Cause::kTooManyOpen;
        // Every open here refuses to follow a link (ELOOP) and to wait on a
        // pipe or a device (ENXIO): what stands there is no regular file.
        case ELOOP: case ENXIO: return Cause::kNotRegular;
        case ENODEV: return Cause::kNoDevice;
        case EIO: return Cause::kDeviceError;
        case EINTR: return Cause::kInterrupted;
        case ETIMEDOUT: return Cause::kTimedOut;
        case ECONNREFUSED: return Cause::kRefused;
        case ENETUNREACH: case EHOSTUNREACH: case ENETDOWN: case EHOSTDOWN: return Cause::kUnreachable;
        case ECONNRESET: case ECONNABORTED: case EPIPE: case ENOTCONN: case ESHUTDOWN: return Cause::kConnection;
        default: return Cause::kOther;
    }
}

Cause LastCause() { return CauseOf(errno); }

Failure LastFailure(std::string what) { return FailureOf(std::move(what), LastCause()); }

}  // namespace appgen
