# What a distribution ships: the exported targets with their usage requirements, a CMake
# package with a version, one pkg-config file per library, and Debian packages per install
# component (platform, package, tools, dev).

include(CMakePackageConfigHelpers)

# The libraries keep the device's file names (no "lib" prefix on the package and the platform
# interface libraries), so their .pc files name the file rather than a -l flag.
set(fp_exported_libraries
    binder_ndk
    android.hardware.keymaster-V3-ndk
    android.hardware.biometrics.common-V2-ndk
    android.hardware.biometrics.fingerprint-V2-ndk
    vendor.velka.hardware.biometrics.fingerprint-V1-ndk)
set(fp_description_binder_ndk "Host binder platform: the binder NDK C API over Unix sockets")
set(fp_description_android.hardware.keymaster-V3-ndk "Host stand-in of the keymaster V3 NDK types")
set(fp_description_android.hardware.biometrics.common-V2-ndk
    "Host stand-in of the common biometrics V2 NDK interfaces")
set(fp_description_android.hardware.biometrics.fingerprint-V2-ndk
    "Host stand-in of the fingerprint V2 NDK interfaces")
set(fp_description_vendor.velka.hardware.biometrics.fingerprint-V1-ndk
    "NDK binder bindings of vendor.velka.hardware.biometrics.fingerprint V1")

foreach(lib ${fp_exported_libraries})
    target_compile_features(${lib} PUBLIC cxx_std_17)
    # The same names inside this build as in an installed prefix.
    add_library(FingerprintNdk::${lib} ALIAS ${lib})

    set(PC_NAME ${lib})
    set(PC_DESCRIPTION "${fp_description_${lib}}")
    set(PC_FILE "$<TARGET_FILE_NAME:${lib}>")
    set(PC_REQUIRES "")
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    # The header-only interface runtime is part of the package's headers; its library is the
    # platform's.
    list(TRANSFORM deps REPLACE "^aidl_runtime$" "binder_ndk")
    list(REMOVE_DUPLICATES deps)
    foreach(dep ${deps})
        if(dep IN_LIST fp_exported_libraries)
            string(APPEND PC_REQUIRES " ${dep}")
        endif()
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc.in @ONLY)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc
        INPUT ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc.in)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

set(fp_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/FingerprintNdk)
install(EXPORT FingerprintNdk NAMESPACE FingerprintNdk:: DESTINATION ${fp_cmake_dir}
    FILE FingerprintNdkTargets.cmake COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/FingerprintNdkConfig.cmake.in
    ${CMAKE_BINARY_DIR}/FingerprintNdkConfig.cmake INSTALL_DESTINATION ${fp_cmake_dir})
# 1.x releases keep the interface; a 2.0 would be a new package version of the interfaces.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/FingerprintNdkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/FingerprintNdkConfig.cmake
    ${CMAKE_BINARY_DIR}/FingerprintNdkConfigVersion.cmake
    DESTINATION ${fp_cmake_dir} COMPONENT dev)

# Debian packages, one per component: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME velka-fingerprint)
set(CPACK_PACKAGE_VENDOR "Velka")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velka fingerprint team <fingerprint@velka.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vendor.velka.hardware.biometrics.fingerprint V1 and its host binder platform")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL platform package tools dev testkit)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Each package names what it needs; dpkg-shlibdeps cannot see across the packages of one build.
set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME velka-binder-host)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
    "Host binder platform\n libbinder_ndk for Linux over Unix sockets, and host stand-ins of the\n platform's biometric interface libraries.")
set(CPACK_DEBIAN_PACKAGE_PACKAGE_NAME velka-fingerprint-ndk)
set(CPACK_DEBIAN_PACKAGE_PACKAGE_DEPENDS
    "velka-binder-host (= ${PROJECT_VERSION}), libc6, libstdc++6, libgcc-s1")
set(CPACK_COMPONENT_PACKAGE_DESCRIPTION
    "Fingerprint interface package\n vendor.velka.hardware.biometrics.fingerprint-V1-ndk.so: proxies, stubs and\n dispatchers of IFingerprint, ISession and IFidoAuthenticationCallback.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velka-fingerprint-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "velka-fingerprint-ndk (= ${PROJECT_VERSION}), libedit2, libc6, libstdc++6, libgcc-s1")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "fpctl and the demo fingerprint service\n fpctl talks to a fingerprint service from a shell; fingerprint-demo-service\n is a simulated sensor to try it on.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME velka-fingerprint-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "velka-fingerprint-ndk (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Headers, CMake package and pkg-config files\n for building services and clients of the fingerprint package on the host.")
set(CPACK_DEBIAN_TESTKIT_PACKAGE_NAME velka-fingerprint-testkit)
set(CPACK_DEBIAN_TESTKIT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TESTKIT_PACKAGE_DEPENDS
    "velka-fingerprint-dev (= ${PROJECT_VERSION}), libgtest-dev, libc6, libstdc++6, libgcc-s1")
set(CPACK_COMPONENT_TESTKIT_DESCRIPTION
    "Test kit for fingerprint service authors\n Bases, a recording session callback with typed waits, one test on three\n paths, the conformance suite and a typed fuzz harness.")
include(CPack)

# Sanitizer builds leave the libraries needing their runtime, which a plain downstream build
# does not link: the packages are checked from an ordinary build.
if(FP_BUILD_TESTS AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_test(NAME packaging.debian
        COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/test_debian.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(packaging.debian PROPERTIES LABELS packaging TIMEOUT 300)
endif()

# Android.bp lists the package library's sources and dependencies by hand; this test fails as
# soon as they and src/CMakeLists.txt part.
if(FP_BUILD_TESTS)
    set(fp_package vendor.velka.hardware.biometrics.fingerprint-V1-ndk)
    get_target_property(fp_package_sources ${fp_package} SOURCES)
    get_target_property(fp_package_dir ${fp_package} SOURCE_DIR)
    file(RELATIVE_PATH fp_package_reldir ${PROJECT_SOURCE_DIR} ${fp_package_dir})
    list(TRANSFORM fp_package_sources PREPEND ${fp_package_reldir}/)
    get_target_property(fp_package_libraries ${fp_package} LINK_LIBRARIES)
    add_test(NAME packaging.android_bp
        COMMAND ${CMAKE_COMMAND} -DBP=${PROJECT_SOURCE_DIR}/Android.bp -DMODULE=${fp_package}
                "-DSOURCES=${fp_package_sources}" "-DLIBRARIES=${fp_package_libraries}"
                -P ${PROJECT_SOURCE_DIR}/cmake/check_android_bp.cmake)
    set_tests_properties(packaging.android_bp PROPERTIES LABELS packaging)
endif()
