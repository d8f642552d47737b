#include "system/host_error.h"

#include <cerrno>

namespace appgen {

Cause CauseOf(int host_errno) {
    switch (host_errno) {
        case ENOENT: return Cause::kMissing;
        case ENOTDIR: return Cause::kNotADirectory;
        case EACCES: case EPERM: return Cause::kDenied;
        case EEXIST: case ENOTEMPTY: return Cause::kExists;
        case ENOSPC: case EDQUOT: return Cause::kNoSpace;
        case EFBIG: return Cause::kTooLarge;
        case EROFS: return Cause::kReadOnly;
        case EISDIR: return Cause::kIsDirectory;
        case ELOOP: case ENXIO: return Cause::kNotRegular;
        case ENAMETOOLONG: return Cause::kNameTooLong;
        case EBUSY: case ETXTBSY: case EWOULDBLOCK: return Cause::kInUse;
        case EMFILE: case ENFILE: return Cause::kTooManyOpen;
        case ENODEV: return Cause::kNoDevice;
        case EIO: return Cause::kDeviceError;
        case EINTR: return Cause::kInterrupted;
        case ETIMEDOUT: return Cause::kTimedOut;
        case ECONNREFUSED: case ECONNRESET: case EPIPE: case ENOTCONN: return Cause::kConnection;
        default: return Cause::kOther;
    }
}

}  // namespace appgen
