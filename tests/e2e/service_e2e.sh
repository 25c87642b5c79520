#!/usr/bin/env bash
# Runs the program against the fake Quimbral service (tools/fake-service) with an in-memory
# session token: the token is checked at start against the stand-in web site and the account
# comes up signed in; the token itself never reaches the log.
binary=$1
fake_service=$2
source "$(dirname "$0")/e2e_common.sh"

"$fake_service" --port 0 --site-port 0 >"$work/fake.out" 2>&1 &
pids+=($!)
wait_for "$work/fake.out" "grpc=" || fail "the fake service did not start: $(cat "$work/fake.out")"
grpc_url=$(sed -n 's/^grpc=\([^ ]*\) site=.*/\1/p' "$work/fake.out")
site_url=$(sed -n 's/^grpc=[^ ]* site=\(.*\)$/\1/p' "$work/fake.out")
token=e2e-session-7a41c9

QUIMBRAL_VEXA_SETTINGS_PATH=$work/q/test.json NO_COLOR=1 QUIMBRAL_VEXA_KEYRING_STORE=mock \
  QUIMBRAL_VEXA_SESSION_TOKEN=$token QUIMBRAL_VEXA_SITE_ORIGIN=$site_url QUIMBRAL_VEXA_API_ENDPOINT=$grpc_url \
  "$binary" >"$work/app.out" 2>&1 &
pids+=($!)
wait_for "$work/app.out" "Saved Quimbral session validated" || fail "the session was not validated: $(cat "$work/app.out")"
wait_for "$work/app.out" "Finished Quimbral saved-session validation" || fail "the account store did not take the check"
grep "Finished Quimbral saved-session validation" "$work/app.out" | grep -q "has_cached_session=true" ||
  fail "the account is not signed in: $(grep "saved-session validation" "$work/app.out")"
# The fake answers the account status as the real service would: the account shows its plan.
wait_for "$work/app.out" "Fetched Quimbral account status" ||
  fail "the account status was not fetched: $(grep "account status" "$work/app.out")"
grep "Fetched Quimbral account status" "$work/app.out" | grep -q "Free Plan" ||
  fail "the account status has no plan: $(grep "account status" "$work/app.out")"
log_file=$work/q/logs/quimbral-desktop-vexa.log.$(date -u +%Y-%m-%d)
wait_for "$log_file" "Saved Quimbral session validated" || fail "the check did not reach the log file"
if grep -qF "$token" "$work/app.out" "$log_file"; then fail "the session token reached the log"; fi
echo "e2e service passed"
