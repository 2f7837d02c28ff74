#!/bin/bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz, replays their known crash inputs, then fuzzes each for a short,
# bounded time over its seeds. Exits non-zero, naming the target and the input,
# when any target crashes, leaks, hangs or breaks an invariant.
#
#   scripts/build-fuzz.sh              # build and run every target
#   scripts/build-fuzz.sh tftp kermit  # only these
#
# CORVASO_FUZZ_SECONDS  fuzzing time per target (20)
# CORVASO_FUZZ_JOBS     parallel compile jobs and targets run at once (2)
# CORVASO_FUZZ_BUILD    build folder (build-fuzz)
# CORVASO_FUZZ_OPTIMIZE optimisation flag of the build (-O0)
# CORVASO_VTERM_SOURCE  a libvterm source tree to build instrumented; "none" for the
#                       system library. Unset: fetched once with `apt-get source`
#                       through a private source list, the system's left untouched;
#                       without network the system library is used.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVASO_FUZZ_BUILD:-$root/build-fuzz}
seconds=${CORVASO_FUZZ_SECONDS:-20}
jobs=${CORVASO_FUZZ_JOBS:-2}
all_targets="terminal telnet zmodem zmodem_after_cancel xmodem kermit kermit_after_cancel tftp config_import bbslist sync_file"
targets=${*:-$all_targets}
vterm_version=0.3.3

mkdir -p "$build"

# libvterm's source, in the build folder only: apt state and list live there too.
fetch_vterm() {
    local apt="$build/apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/source"
    # The source comes through the same mirror as the machine's own packages.
    . "$root/scripts/debian-mirror.sh"
    debian_mirror || return 1
    mkdir -p "$apt/parts"
    {
        printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\n' "$mirror_uri"
        case "$mirror_key" in
            "") ;;
            $'\n'*) printf 'Signed-By:%s\n' "$mirror_key" ;;
            *) printf 'Signed-By: %s\n' "$mirror_key" ;;
        esac
    } > "$apt/parts/trixie-source.sources"
    local options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/parts"
                   -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
                   -o APT::Sandbox::User=root -qq)
    timeout 120 apt-get "${options[@]}" update >"$apt/log" 2>&1 \
        && (cd "$apt/source" && timeout 120 apt-get "${options[@]}" --download-only source libvterm >>"$apt/log" 2>&1) \
        || return 1
    local archive
    archive=$(ls "$apt/source"/libvterm_${vterm_version}.orig.tar.* 2>/dev/null | head -n1)
    [ -n "$archive" ] && tar -xf "$archive" -C "$build" && [ -d "$build/libvterm-$vterm_version/src" ]
}

vterm=${CORVASO_VTERM_SOURCE:-}
if [ -z "$vterm" ]; then
    vterm="$build/libvterm-$vterm_version"
    if [ ! -d "$vterm/src" ] && ! fetch_vterm; then
        echo "build-fuzz: libvterm $vterm_version source not available (see $build/apt/log);" \
             "the terminal target uses the system library, uninstrumented" >&2
        vterm=none
    fi
fi
[ "$vterm" = none ] && vterm=""

# -O0 and line tables only: the short runs here gain less from faster code than
# the build loses compiling it (set CORVASO_FUZZ_OPTIMIZE=-O1 for long runs).
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
sanitize+=" -fno-omit-frame-pointer -gline-tables-only ${CORVASO_FUZZ_OPTIMIZE:--O0}"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_FLAGS_DEBUG= -DCMAKE_CXX_FLAGS_DEBUG= \
        -DCORVASO_FUZZ=ON -DCORVASO_VTERM_SOURCE="$vterm" \
        -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    echo "build-fuzz: configure failed" >&2
    exit 2
fi
binaries=()
for target in $targets; do
    binaries+=("${target}_fuzz")
done
if ! cmake --build "$build" -j"$jobs" --target "${binaries[@]}"; then
    echo "build-fuzz: build failed" >&2
    exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
export CORVASO_NO_UPDATE_CHECK=1

# The sanitizer's report from its first line, where the faulting frames are,
# or the end of the log when there is none.
print_report() {
    local first
    first=$(grep -n -m1 -E '^==[0-9]+== ?ERROR|runtime error:|terminal invariant broken|invariant broken' "$1" | cut -d: -f1)
    if [ -n "$first" ]; then
        tail -n +"$first" "$1" | grep -v -E '^ +(Heap|Stack|Global|Container|Array|Intra|ASan|Left|Right|Poisoned|Freed|Addressable|Partially)' | head -n 90 >&2
        tail -n 8 "$1" >&2
    else
        tail -n 60 "$1" >&2
    fi
}

# One target: its known crash inputs first, then fuzzing over the seeds. New
# inputs go to the build folder, never into the repository.
run_target() {
    local target=$1 log="$build/logs/$1.log"
    local found="$build/found/$1" crashes="$root/fuzz/crashes/$1"
    mkdir -p "$build/logs" "$found" "$build/corpus/$1"
    local known=()
    [ -d "$crashes" ] && mapfile -t known < <(find "$crashes" -type f ! -name '.*' | sort)
    if [ ${#known[@]} -gt 0 ] && ! "$build/fuzz/${target}_fuzz" -timeout=60 "${known[@]}" >"$log" 2>&1; then
        local input
        input=$(grep -o 'Running: .*' "$log" | tail -n1 | cut -d' ' -f2-)
        echo "build-fuzz: $target crashes on the known input ${input:-(see log)}" >&2
        print_report "$log"
        return 1
    fi
    local dictionary=()
    [ -f "$root/fuzz/$target.dict" ] && dictionary=(-dict="$root/fuzz/$target.dict")
    if ! "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 "${dictionary[@]}" \
            -max_len=8192 -print_final_stats=1 -artifact_prefix="$found/" \
            "$build/corpus/$1" "$root/fuzz/corpus/$1" >>"$log" 2>&1; then
        local unit
        unit=$(grep -o 'Test unit written to .*' "$log" | tail -n1 | cut -d' ' -f5-)
        echo "build-fuzz: $target failed on input ${unit:-(see log)}; replay with $build/fuzz/${target}_fuzz ${unit:-FILE}" >&2
        print_report "$log"
        return 1
    fi
    echo "build-fuzz: $target ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs in ${seconds}s"
}

failed=0
running=0
for target in $targets; do
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
