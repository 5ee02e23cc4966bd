# shellcheck shell=bash
# The load rehearsal of run-tests.sh (REHEARSE=N; sourced by it): the plain
# suite and the sanitizer suite N times each on a loaded machine, to find the
# tests that fail only there (a wait too short for a slow thread, an order or
# a count a slow thread changes). Each run has twice as many test processes
# as cores beside one CPU burner per core, all on the same cores. Every test
# that failed in any run is listed with how often; the rehearsal fails when
# one did, or when a stage left files in its temporary folders.
#   REHEARSE_CORES   the cores, as taskset takes them (default: every core)
#   REHEARSE_STAGES  "plain asan" (default), or one of them
#   REHEARSE_LOAD    CPU burners per core (default 1)
# Extra arguments narrow each run, as they narrow run-tests.sh's suite.

# the CPU burners of the run under way
rh_burners=()
_rh_stop() {
  if [ ${#rh_burners[@]} -gt 0 ]; then
    kill "${rh_burners[@]}" 2>/dev/null || true
    wait "${rh_burners[@]}" 2>/dev/null || true
  fi
  rh_burners=()
}

# rehearse ROUNDS [CTEST-ARGS...]
rehearse() {
  local rounds=$1 cores ncores jobs stage round log rc status=0
  shift
  cores=${REHEARSE_CORES:-0-$(($(nproc --all) - 1))}
  ncores=$(taskset -c "$cores" nproc)
  jobs=$((2 * ncores))
  local load=$((ncores * ${REHEARSE_LOAD:-1}))
  local stages=${REHEARSE_STAGES:-plain asan}
  local report=$STAGE_TMP_ROOT/rehearsal
  mkdir -p "$report"
  : > "$report/failed"
  echo "rehearsal: $rounds round(s) of [$stages] on cores $cores ($ncores), $jobs test processes, $load CPU burners"
  trap '_rh_stop; stop_fuzz_tree; stop_tsan_tree; rm -rf "$STAGE_TMP_ROOT"' EXIT
  for round in $(seq "$rounds"); do
    for stage in $stages; do
      if [ "$stage" = asan ] && [ -n "$fuzz_pid" ]; then
        # the sanitizer tree is built before the load starts
        wait_fuzz_tree
      fi
      for _ in $(seq "$load"); do
        taskset -c "$cores" sh -c 'while :; do :; done' &
        rh_burners+=($!)
      done
      log=$report/$stage.$round.log
      stage_tmp "${stage}${round}"
      set +e
      case "$stage" in
        plain)
          (cd "$BUILD_DIR" && in_stage taskset -c "$cores" "$ROOT/scripts/with-services.sh" \
            ctest --output-on-failure --no-tests=error -j "$jobs" "$@") > "$log" 2>&1
          ;;
        asan)
          (JOBS=$jobs san_ctest "$FUZZ_DIR" UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 -- \
            taskset -c "$cores" -- -LE 'slow|fuzz|bench' -R "$ASAN_TESTS" "$@") > "$log" 2>&1
          ;;
      esac
      rc=$?
      (check_stage_tmp "${stage}${round}") >> "$log" 2>&1 || rc=1
      set -e
      _rh_stop
      # ctest's list of the tests that failed: "  12 - Suite.Name (Failed)"
      awk -v s="$stage" -v r="$round" '/The following tests FAILED:/ {f = 1; next}
        f && /^[ \t]+[0-9]+ - / {sub(/^[ \t]+[0-9]+ - /, ""); sub(/ \([^)]*\)$/, ""); print s, r, $0; next}
        f {f = 0}' "$log" >> "$report/failed"
      local ran
      ran=$( (grep -oE 'tests failed out of [0-9]+' "$log" || true) | awk '{n += $5} END {print n + 0}')
      echo "round $round, $stage: $ran test runs, status $rc ($log)"
      if [ "$rc" != 0 ]; then
        status=1
        if ! grep -q "^$stage $round " "$report/failed"; then
          # no test named: the stage itself failed (a leftover file, a server)
          # grep stops at 20 itself: a head that closed the pipe ended the rehearsal (pipefail)
          grep -m 20 -E "left these|error|Error" "$log" || true
          echo "$stage $round (the stage: see $log)" >> "$report/failed"
        fi
      fi
    done
  done
  if [ -s "$report/failed" ]; then
    echo "failed at least once (stage, test: rounds):"
    awk '{k = $1 " " $3; for (i = 4; i <= NF; i++) k = k " " $i; n[k]++; rs[k] = rs[k] " " $2}
      END {for (k in n) print "  " k ":" rs[k]}' "$report/failed" | sort
    # the logs of failed runs stay for reading; the rest of the stages' folders go
    local keep
    keep=$(mktemp -d "${TMPDIR:-/tmp}/rehearsal.XXXXXX")
    cp "$report"/*.log "$report/failed" "$keep/"
    echo "the runs' logs: $keep"
  else
    echo "no test failed"
  fi
  return "$status"
}
