#!/bin/sh
# with_ca.sh BUNDLE PROGRAM [ARG...]: runs PROGRAM, in place of this script (the same process), in a
# private mount namespace where BUNDLE is bound over the system CA bundle, so that PROGRAM and its
# children alone trust what BUNDLE adds; nothing on the machine changes.
#
# PROGRAM keeps the caller's uid and gid. For a normal user the mount takes a user namespace in which
# the caller is root; a second one, entered once the mount is made, maps the caller's own ids back.
# A process that sees itself as root there would fail the session bus's check of the uid it claims
# against its peer credentials (D-Bus EXTERNAL): no desktop portal, no accessibility bus.
set -eu
if [ "$#" -lt 2 ]; then
  echo "usage: with_ca.sh BUNDLE PROGRAM [ARG...]" >&2
  exit 2
fi
bundle=$1
shift
system_bundle=/etc/ssl/certs/ca-certificates.crt
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -m --propagation private \
    sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$bundle" "$system_bundle" "$@"
fi
exec unshare -rm --propagation private \
  sh -c 'mount --bind "$1" "$2" && uid=$3 gid=$4 && shift 4 &&
    exec unshare -U --map-user="$uid" --map-group="$gid" -- "$@"' \
  sh "$bundle" "$system_bundle" "$(id -u)" "$(id -g)" "$@"
