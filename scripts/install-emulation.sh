#!/usr/bin/env bash
# Sets up the route on which the 32-bit Windows build runs here, where the kernel runs no 32-bit code:
# Wine's 32-bit loader (wine32:i386) under qemu-user's i386 emulator, chosen by a binfmt_misc entry,
# beside the native 64-bit Wine. Idempotent; needs root. Called by install-deps.sh --emulation.
#
# - qemu-user 10, from the backports suite of the registry the machine already uses: Debian 12's own
#   qemu 7.2 treats MAP_FIXED_NOREPLACE as a hint, and Wine's address-space reservation never ends.
# - The binfmt_misc entry names qemu 10 itself, with flag F (the interpreter is opened once, here): Wine
#   re-executes its 32-bit loader, so every i386 program must reach the emulator on its own.
# - A small preload library for the emulated processes fills in the trap number of the signal context,
#   which qemu leaves at -1 and by which Wine tells an access violation, a division by zero and a stack
#   overflow apart (scripts/emulation/trapno.c).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "install-emulation: needs root" >&2
  exit 1
fi

. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
backports=$codename-backports
libdir=/usr/local/lib/kestrane-emulation
qemu=/usr/bin/qemu-i386
updated=no

apt_update() {
  if [ "$updated" = no ]; then
    apt-get update -qq
    updated=yes
  fi
}

# The registry's entries, one per line: "URI<TAB>SUITES<TAB>SIGNED-BY", from the one-line lists and
# the deb822 .sources files alike (enabled binary entries only).
apt_entries() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENTS...
    awk '$1 == "deb" {
           signed = ""; i = 2
           if ($2 ~ /^\[/) {
             for (; i <= NF; i++) {
               if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
               if ($i ~ /\]$/) { i++; break }
             }
           }
           print $i "\t" $(i + 1) "\t" signed
         }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         {
           types = ""; uris = ""; suites = ""; signed = ""; enabled = "yes"
           for (i = 1; i <= NF; i++) {
             line = $i
             if (line ~ /^#/) continue
             key = tolower(line); sub(/:.*/, "", key)
             value = line; sub(/^[^:]*:[ \t]*/, "", value)
             if (key == "types") types = value
             else if (key == "uris") uris = value
             else if (key == "suites") suites = value
             else if (key == "signed-by") signed = value
             else if (key == "enabled") enabled = tolower(value)
           }
           if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "") {
             split(uris, u, " ")
             gsub(/ +/, ",", suites)
             print u[1] "\t" suites "\t" signed
           }
         }' "$f"
  done
}

# The backports suite, beside the entry that carries the release itself: same address, same key.
if ! apt_entries | awk -F'\t' -v s="$backports" '{ n = split($2, a, ","); for (i = 1; i <= n; i++) if (a[i] == s) found = 1 }
                                                END { exit !found }'; then
  entry=$(apt_entries | awk -F'\t' -v s="$codename" '{ n = split($2, a, ","); for (i = 1; i <= n; i++) if (a[i] == s) { print; exit } }')
  if [ -z "$entry" ]; then
    echo "install-emulation: no apt source carries $codename; cannot tell where $backports is" >&2
    exit 1
  fi
  IFS=$'\t' read -r uri _ signed <<<"$entry"
  {
    echo "# Added by Kestrane's scripts/install-emulation.sh: qemu-user for the 32-bit Windows tests."
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: $backports"
    echo "Components: main"
    [ -z "$signed" ] || echo "Signed-By: $signed"
  } >/etc/apt/sources.list.d/kestrane-backports.sources
  echo "install-emulation: added $backports from $uri"
  updated=no
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  updated=no
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# qemu-user at version 10 or later (the suite's; Debian 12's own is 7.2).
qemu_version() {
  { dpkg-query -W -f='${Status} ${Version}\n' qemu-user 2>/dev/null || true; } |
    awk '$3 == "installed" { v = $4; sub(/^[0-9]+:/, "", v); sub(/[^0-9.].*/, "", v); print v }'
}
install_missing() {
  local missing=() p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    apt_update
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The emulator first, registered before any i386 package is set up, so that their own set-up steps
# run too.
major=$(qemu_version | cut -d. -f1)
if [ "${major:-0}" -lt 10 ]; then
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "qemu-user/$backports"
  major=$(qemu_version | cut -d. -f1)
fi
if [ "${major:-0}" -lt 10 ] || [ ! -x "$qemu" ]; then
  echo "install-emulation: $qemu is not qemu 10 or later" >&2
  exit 1
fi

# The binfmt_misc entry. Magic and mask are the i386 ELF header's (class 32-bit, little-endian,
# type executable or shared object, machine 3), written as \x.. text: the kernel decodes it, while a
# NUL byte would end the entry.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
fi
name=qemu-i386
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
if ! { [ -e "$binfmt/$name" ] && grep -qx "interpreter $qemu" "$binfmt/$name" \
       && grep -qx "flags: F" "$binfmt/$name" && grep -qx enabled "$binfmt/$name"; }; then
  # Another one of that name (Debian's own registration, say): ours takes its place.
  [ ! -e "$binfmt/$name" ] || echo -1 >"$binfmt/$name"
  echo ":$name:M::$magic:$mask:$qemu:F" >"$binfmt/register"
  echo "install-emulation: $name registered with $qemu"
fi

# Wine's 32-bit loader, and the compiler of the preload library.
install_missing wine32:i386 gcc-i686-linux-gnu libc6-dev-i386-cross

# The preload library, rebuilt when its source is newer.
mkdir -p "$libdir"
if [ ! -e "$libdir/trapno.so" ] || [ scripts/emulation/trapno.c -nt "$libdir/trapno.so" ]; then
  i686-linux-gnu-gcc -O2 -shared -fPIC -fno-stack-protector -Wall -Wextra -Werror \
    -o "$libdir/trapno.so.new" scripts/emulation/trapno.c
  mv "$libdir/trapno.so.new" "$libdir/trapno.so"
fi
