#!/usr/bin/env bash
# End-to-end run of the real program as a user meets it: the `tomeloom` executable with all its
# processes under Xvfb, driven with xdotool, against the fake novel sites reached by the
# catalogue's real host names. Those names resolve to loopback only inside a network namespace of
# this run, whose hosts file and CA bundle (trusting a CA made here) `ip netns exec` puts in place;
# the program has no code path for tests.
#
#   e2e.sh TOMELOOM FAKESITE_SERVER E2E_DRIVER [DRIVER_ARGUMENTS...]
set -euo pipefail
tomeloom=$1 fakesite=$2 driver=$3
shift 3

fail() { echo "e2e: $*" >&2; exit 1; }
# ctest counts the exit status 77 as a skip (SKIP_RETURN_CODE), and shows the reason we print.
skip() { echo "e2e: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for its network namespace (ip netns)"
for tool in ip openssl Xvfb xdotool import; do
  command -v "$tool" >/dev/null || fail "needs '$tool', which is not installed"
done

ns="tomeloom-e2e-$$"
work=$(mktemp -d /tmp/tomeloom-e2e.XXXXXX)
chmod 755 "$work"
cleanup() {
  if ip netns pids "$ns" >/dev/null 2>&1; then
    ip netns pids "$ns" | xargs -r kill -9 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns"
  if [ -n "${KEEP_E2E:-}" ]; then echo "e2e: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

ip netns add "$ns" || fail "cannot create a network namespace"
ip -n "$ns" link set lo up

# A CA of this run and a certificate for every catalogue host.
mapfile -t hosts < <("$driver" --print-hosts)
((${#hosts[@]} > 0)) || fail "the driver names no hosts"
san=$(printf 'DNS:%s,' "${hosts[@]}")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tomeloom test CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=${hosts[0]}" \
  -keyout "$work/site.key" -out "$work/site.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "${san%,}" > "$work/ext.cnf"
openssl x509 -req -in "$work/site.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/ext.cnf" -out "$work/site.pem" 2>/dev/null

# What `ip netns exec` mounts over /etc inside the namespace.
mkdir -p "/etc/netns/$ns"
{ echo "127.0.0.1 localhost"; for h in "${hosts[@]}"; do echo "127.0.0.1 $h"; done; } \
  > "/etc/netns/$ns/hosts"
cp -a /etc/ssl "/etc/netns/$ns/ssl"
cat "$work/ca.pem" >> "/etc/netns/$ns/ssl/certs/ca-certificates.crt"

mkdir -p "$work/home"
ip netns exec "$ns" env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 \
  E2E_WORK="$work" E2E_TOMELOOM="$tomeloom" E2E_FAKESITE="$fakesite" \
  E2E_CERT="$work/site.pem" E2E_KEY="$work/site.key" \
  "$driver" --gtest_color=no "$@"
