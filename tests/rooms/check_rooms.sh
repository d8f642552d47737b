#!/usr/bin/env bash
# Keeps the rooms of the source apart (doc/development.md):
#  - a file includes only its own room's headers, the rooms that its room's
#    line of the table of allowed edges in doc/development.md names and, above
#    the pure rooms, src/model, src/core and src/export (the build's
#    packed_images.h aside); a room without a line fails;
#  - src/core, src/model and src/export are pure: they include no header of
#    the system, their objects hold no writable data (no global state), and
#    they call nothing of the C library but memory and character helpers;
#  - only src/system calls the system: no other file includes a POSIX header,
#    and no other object calls a system-call wrapper, std::filesystem or a
#    clock.
# Usage: check_rooms.sh SOURCE_DIR BUILD_DIR. Exits 1 with one line per breach.
set -u
src=$1/src
build=$2
status=0
breach() { echo "rooms: $*"; status=1; }

# The table of allowed edges: lines "  ROOM -> ROOM ROOM ..." of the doc.
declare -A allowed=()
while read -r room arrow rest; do
  [ "$arrow" = '->' ] || continue
  allowed[$room]=" $rest "
done < <(grep -E '^  [a-z]+ +->( [a-z ]+)?$' "$1/doc/development.md")
[ ${#allowed[@]} -gt 0 ] || { echo "rooms: no table of allowed edges in doc/development.md"; exit 1; }
pure_rooms=' core model export '
for dir in "$src"/*/; do
  room=$(basename "$dir")
  [ -n "${allowed[$room]+x}" ] || breach "src/$room is a room without a line in doc/development.md's table of allowed edges"
done

posix_headers='unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|poll\.h|termios\.h|signal\.h|csignal|dirent\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|netdb\.h|pthread\.h|spawn\.h|term\.h|curses\.h|ncurses\.h|filesystem|thread|fstream|iostream|chrono|ctime|time\.h'
stdio_headers='cstdio|stdio\.h'

while IFS= read -r file; do
  rel=${file#"$1"/}
  room=${rel#src/}; room=${room%%/*}
  while IFS= read -r line; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
    if [[ $line == *'"'* && $header != packed_images.h ]]; then
      to=${header%%/*}
      if [[ $header != */* ]]; then
        breach "$rel includes \"$header\", which is in no room"
      elif [[ $to != "$room" && ${allowed[$room]+x} && ${allowed[$room]} != *" $to "* &&
              !( $pure_rooms != *" $room "* && $pure_rooms == *" $to "* ) ]]; then
        breach "$rel includes \"$header\": src/$room may not use src/$to (doc/development.md)"
      fi
    fi
    case $room in
      core|model|export)
        if [[ $header =~ ^($posix_headers|$stdio_headers)$ ]]; then breach "$rel includes <$header> (pure code calls no system)"; fi ;;
      system) ;;
      *)
        if [[ $header =~ ^($posix_headers)$ ]]; then breach "$rel includes <$header> (only src/system calls the system)"; fi ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "$src" -name '*.cpp' -o -name '*.h' | sort)

# The objects: what they call and what they hold.
syscalls='open|open64|openat|openat64|creat|read|write|pread|pread64|pwrite|pwrite64|readv|writev|lseek|lseek64|close|fstat|fstat64|stat|stat64|lstat|lstat64|fstatat|fstatat64|statx|statvfs|fstatvfs|access|faccessat|opendir|fdopendir|readdir|readdir64|closedir|mkdir|mkdirat|unlink|unlinkat|rename|renameat|renameat2|link|linkat|symlink|fsync|fdatasync|fchmod|chmod|ioctl|fcntl|fcntl64|poll|ppoll|select|pselect|socket|connect|bind|listen|accept|accept4|send|recv|sendto|recvfrom|sendmsg|recvmsg|getsockopt|setsockopt|shutdown|pipe|pipe2|dup|dup2|dup3|fork|vfork|execve|execv|execvp|posix_spawn|posix_spawnp|waitpid|kill|raise|sigaction|signal|sigprocmask|sigpending|sigtimedwait|tcsetattr|tcgetattr|tcdrain|isatty|ttyname|clock_gettime|gettimeofday|time|nanosleep|usleep|sleep|getrandom|getpid|getuid|geteuid|gethostname|uname|gmtime_r|localtime_r|fopen|fopen64|setupterm|tigetstr|tigetnum|tigetflag'
pure_allowed='memcpy|memmove|memset|memcmp|memchr|strlen|strcmp|strncmp|strchr|tolower|toupper|isalpha|isdigit|isspace|snprintf|abort|_Unwind_Resume|__gxx_personality_v0|__cxa_[a-z_]+|__stack_chk_fail|__dso_handle|_GLOBAL_OFFSET_TABLE_|__asan_[a-z0-9_]+|__ubsan_[a-z0-9_]+|__sanitizer_[a-z0-9_]+|__tls_get_addr'
objects=$(find "$build/CMakeFiles/appgen_core.dir/src" "$build/CMakeFiles/appgen.dir/src" -name '*.o' 2>/dev/null | sort)
[ -n "$objects" ] || { echo "rooms: no objects under $build (build the program first)"; exit 1; }
for object in $objects; do
  rel=src/${object#*/src/}; rel=${rel%.o}
  room=${rel#src/}; room=${room%%/*}
  [ "$room" = system ] && continue
  [ -f "$1/$rel" ] || continue  # an object whose source is gone
  undefined=$(nm -u "$object" | awk '{print $2}')
  for sym in $undefined; do
    if [[ $sym =~ ^($syscalls)(@.*)?$ ]]; then breach "$rel calls $sym"; fi
    case $sym in
      _ZNSt10filesystem*|_ZNSt7__cxx1110filesystem*) breach "$rel uses std::filesystem" ;;
      _ZNSt6chrono3_V212steady_clock3now*|_ZNSt6chrono3_V212system_clock3now*) breach "$rel reads a clock" ;;
    esac
    if [[ $room == core || $room == model || $room == export ]] && [[ ! $sym =~ ^_Z ]] && [[ ! $sym =~ ^($pure_allowed)(@.*)?$ ]]; then
      breach "$rel (pure) calls $sym"
    fi
  done
  if [[ $room == core || $room == model || $room == export ]]; then
    # Objects in .data or .bss (not .data.rel.ro, which is read-only once loaded).
    while read -r name; do
      case $name in __asan*|__odr_asan*|__ubsan*|__sancov*|*.Lubsan*|_ZGV*|.L*|DW.ref.*) continue ;; esac
      breach "$rel (pure) holds writable data: $(c++filt <<<"$name")"
    done < <(objdump -t "$object" | awk '$0 ~ / O / { for (i = 1; i <= NF; i++) if ($i ~ /^\.(data|bss)/ && $i !~ /^\.data\.rel\.ro/) print $NF }')
  fi
done

# Failures: host error numbers and descriptors stay inside src/system. No
# other source names errno or strerror, or calls a descriptor's function of
# the C library or looks into a Handle; a descriptor crosses as a Handle
# (system/handle.h, the spool's DiskFile holds one), a failure
# as a Failure (core/failure.h). Comments are left out of the search.
descriptor_calls='open|openat|creat|close|read|write|pread|pwrite|readv|writev|lseek|fstat|fstatat|dup|dup2|dup3|fcntl|ioctl|pipe|pipe2|poll|ppoll|select|socket|socketpair|accept|accept4|connect|bind|listen|recv|recvfrom|recvmsg|send|sendto|sendmsg|shutdown|fsync|fdatasync|ftruncate|fchmod|flock|isatty|getdents64|fdopen|fileno'
while IFS= read -r file; do
  rel=${file#"$1"/}
  case $rel in src/system/*) continue ;; esac
  while IFS= read -r hit; do
    number=${hit%%:*}
    code=${hit#*:}
    if [[ $code =~ (^|[^A-Za-z0-9_])(errno|strerror)([^A-Za-z0-9_]|$) ]]; then
      breach "$rel:$number names ${BASH_REMATCH[2]} (host error numbers stay in src/system)"
    elif [[ $code =~ (^|[^A-Za-z0-9_.\>:])(::)?($descriptor_calls)[[:space:]]*\( ]]; then
      breach "$rel:$number calls ${BASH_REMATCH[3]}() on a descriptor (descriptors stay in src/system)"
    elif [[ $code =~ (\.|-\>)Descriptor[[:space:]]*\( ]]; then
      breach "$rel:$number looks into a Handle (descriptors stay in src/system)"
    fi
  done < <(sed -E 's://.*$::; s:/\*.*\*/::g' "$file" | grep -nwE "errno|strerror|Descriptor|$descriptor_calls")
done < <(find "$src" -name '*.cpp' -o -name '*.h' | sort)
exit $status
