#!/bin/sh
# Builds the Debian packages of a build tree, checks them with lintian when it is installed,
# unpacks them into a scratch root (nothing on the machine changes), and builds the minimal
# examples against that root twice: with find_package(FingerprintNdk 1.0) and with pkg-config.
# The built pair then runs.
# Usage: test_debian.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fingerprint-debs.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "test_debian: FAILED: $*" >&2
    exit 1
}

(cd "$build" && cpack -G DEB -B "$work/debs") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
root="$work/root"
for package in velka-binder-host velka-fingerprint-ndk velka-fingerprint-tools velka-fingerprint-dev \
        velka-fingerprint-testkit velka-fingerprint-dbg; do
    deb=$(ls "$work"/debs/${package}_*.deb 2>/dev/null) || fail "no package $package"
    dpkg-deb -x "$deb" "$root"
    echo "$package: $(dpkg-deb -f "$deb" Depends)"
done
# No error and no warning: the device's library names are answered by the packages' overrides.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$work"/debs/*.deb >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log"; fail "lintian"; }
    echo "lintian: $(grep -cv 'root privileges' "$work/lintian.log") tags"
fi
# What `apt install ./*.deb` would do, resolved against this machine without changing it.
if command -v apt-get >/dev/null; then
    apt-get install -s -q "$work"/debs/*.deb >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get would not install the packages"; }
fi

usr="$root/usr"
lib="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
for file in bin/fpctl bin/fingerprint-demo-service share/man/man1/fpctl.1.gz \
        share/bash-completion/completions/fpctl share/zsh/vendor-completions/_fpctl \
        share/fish/vendor_completions.d/fpctl.fish share/doc/velka-fingerprint-tools/copyright \
        $lib/cmake/FingerprintNdk/FingerprintNdkConfigVersion.cmake \
        $lib/pkgconfig/vendor.velka.hardware.biometrics.fingerprint-V1-ndk.pc \
        $lib/vendor.velka.hardware.biometrics.fingerprint-V1-ndk.so $lib/libbinder_ndk.so \
        include/aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h; do
    [ -e "$usr/$file" ] || fail "the packages lack /usr/$file"
done
# Stripped, with the symbols in the debug package under the binary's build id.
build_id=$(readelf -n "$usr/bin/fpctl" | sed -n 's/.*Build ID: //p')
[ -n "$build_id" ] && [ -e "$usr/lib/debug/.build-id/$(echo "$build_id" | cut -c1-2)/$(echo "$build_id" | cut -c3-).debug" ] ||
    fail "no debug symbols for fpctl (build id '$build_id')"
readelf -S "$usr/bin/fpctl" | grep -q '\.debug_info' && fail "the packaged fpctl is not stripped"
"$usr/bin/fpctl" --version >/dev/null || fail "the packaged fpctl does not run"

for example in minimal_service minimal_client; do
    cmake -S "$src/examples/$example" -B "$work/$example" -G Ninja -DCMAKE_PREFIX_PATH="$usr" \
        >"$work/$example.log" 2>&1 && cmake --build "$work/$example" >>"$work/$example.log" 2>&1 ||
        { cat "$work/$example.log"; fail "$example with find_package"; }
done
# A version the package does not have is refused.
mkdir "$work/too-new"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(p CXX)\nfind_package(FingerprintNdk 2.0 REQUIRED)\n' \
    >"$work/too-new/CMakeLists.txt"
if cmake -S "$work/too-new" -B "$work/too-new/build" -DCMAKE_PREFIX_PATH="$usr" >/dev/null 2>&1; then
    fail "find_package(FingerprintNdk 2.0) was satisfied by 1.0"
fi

export PKG_CONFIG_PATH="$usr/$lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Werror -o "$work/minimal-client-pc" "$src/examples/minimal_client/main.cpp" \
    $(pkg-config --cflags --libs vendor.velka.hardware.biometrics.fingerprint-V1-ndk) ||
    fail "minimal_client with pkg-config"

# A prefix the loader does not search, and no LD_LIBRARY_PATH: the pkg-config client finds its
# libraries through the run path it was linked with (docs/packaging.md), the find_package
# service through the one CMake gives a build from imported targets.
c++ -std=c++17 -Wall -Werror -o "$work/minimal-client-rpath" "$src/examples/minimal_client/main.cpp" \
    $(pkg-config --cflags --libs vendor.velka.hardware.biometrics.fingerprint-V1-ndk) \
    -Wl,-rpath,"$(pkg-config --variable=libdir vendor.velka.hardware.biometrics.fingerprint-V1-ndk)" ||
    fail "minimal_client with pkg-config and a run path"
sh "$src/examples/run_minimal.sh" "$work/minimal_service/minimal-service" \
    "$work/minimal-client-rpath" >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "the built pair"; }

# A service author's tests, built against the installed kit: the tests on three paths, the
# conformance suite in the author's binary and the fuzz target over the installed seeds.
cmake -S "$src/examples/testing_a_service" -B "$work/testing_a_service" -G Ninja \
    -DCMAKE_PREFIX_PATH="$usr" >"$work/testkit.log" 2>&1 &&
    cmake --build "$work/testing_a_service" >>"$work/testkit.log" 2>&1 &&
    ctest --test-dir "$work/testing_a_service" -j4 --output-on-failure >>"$work/testkit.log" 2>&1 ||
    { cat "$work/testkit.log"; fail "the test kit's example against the packages"; }
echo "test_debian: packages built, unpacked and used with find_package and pkg-config"
