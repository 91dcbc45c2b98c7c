#!/bin/sh
# A folder reaches the operating system only through its OS folders: no other
# file of it includes a system header of POSIX, Linux or Windows, or calls
# such a function. Lists every offending line and fails when there is one.
# The SDK's OS folder is os/ (sdk/os/README.md); the adapter library's are
# linux/ and win32/ (tun/README.md).
#
# seam_check.sh FOLDER [OS_FOLDER...]   (OS_FOLDER relative to FOLDER; os by default)
set -eu

folder=${1:?usage: seam_check.sh FOLDER [OS_FOLDER...]}
shift
[ $# -gt 0 ] || set -- os
prune=""
for os in "$@"; do
    [ -d "$folder/$os" ] || { echo "seam_check: $folder has no OS folder $os/" >&2; exit 2; }
    prune="$prune -path $folder/$os -prune -o"
done

headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(sys/|netinet/|arpa/|net/|linux/|unistd\.h|ifaddrs\.h|pwd\.h|grp\.h|spawn\.h|poll\.h|fcntl\.h|signal\.h|dlfcn\.h|dirent\.h|netdb\.h|termios\.h|pthread\.h|sched\.h|windows\.h|winsock2?\.h|ws2tcpip\.h|iphlpapi\.h|afunix\.h)'
# Calls made by name only here; the common names (close, send, poll) only
# when called at global scope, as the system's are.
calls='(^|[^[:alnum:]_])(getifaddrs|freeifaddrs|posix_spawn[[:alnum:]_]*|epoll_[[:alnum:]_]+|getpw[[:alnum:]_]+|setsockopt|getsockopt|recvfrom|sendto|recvmmsg|sendmmsg|waitpid|dladdr|readlink|opendir|readdir|geteuid|getuid|getpid|inet_pton|inet_ntop|accept4|WSA[[:alnum:]_]+)[[:space:]]*\(|(^|[^[:alnum:]_])::(socket|bind|connect|listen|accept|recv|send|close|read|write|poll|kill|stat|lstat|fstat|mkdir|unlink|chmod|fchmod|fcntl|shutdown|access|pipe|fork)[[:space:]]*\('
types='(^|[^[:alnum:]_])(pid_t|uid_t|gid_t|dev_t|ino_t|socklen_t|ssize_t|sockaddr[[:alnum:]_]*|SOCKET|HANDLE)([^[:alnum:]_]|$)'

# shellcheck disable=SC2086 # the prune list is split on purpose
offenders=$(find "$folder" $prune -type f \( -name '*.h' -o -name '*.cpp' \) -print |
    sort | xargs grep -nHE "$headers|$calls|$types" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)

if [ -n "$offenders" ]; then
    echo "These files of $folder reach the operating system outside its OS folders ($*):"
    echo "$offenders"
    exit 1
fi
echo "$folder: the operating system is reached through $* only"
