# The Debian package (cpack -G DEB), made by Debian's rules: it installs
# under /usr whatever prefix this build was configured with, its man pages
# are compressed, /usr/share/doc/tavrik holds the copyright file and the
# Debian changelog, and it carries no MIB scan index (the tools write one
# on first use where they may). The dependencies come from the programs'
# shared libraries; there are no maintainer scripts. cpack writes into this
# build directory.
#
# The programs' paths are fixed when they are configured, so unless this is
# a Release build for /usr without sanitizers, cpack first configures and
# builds one in package-usr/ (the same compilers and MIB, web, mail and
# package settings; Debian's configuration and persistent paths) and
# packages that.
set(TAVRIK_PACKAGE_MAINTAINER "Tavrik maintainers <maintainers@tavrik.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(TAVRIK_PACKAGE_REVISION 1 CACHE STRING "Debian revision of the package version")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVRIK_PACKAGE_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line SNMP manager tools")
# Debian's extended description: lines of less than 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "peekval asks an SNMP agent for the values of objects, pokeval sets them"
       "and walkval lists a subtree, over SNMPv1, SNMPv2c and SNMPv3 (user-based"
       "security) on UDP or TCP, IPv4 or IPv6. Object names and values are read"
       "and printed through MIB modules."
       ""
       "The standard IETF and IANA MIB modules are not part of this package:"
       "/usr/share/tavrik/get-standard-mibs downloads them.")
set(CPACK_PACKAGE_CONTACT "${TAVRIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto is opened at run time, out of shlibdeps' sight: the package
# that holds the library built against is named here.
get_filename_component(tavrik_libcrypto "${OPENSSL_CRYPTO_LIBRARY}" REALPATH)
execute_process(COMMAND dpkg-query -S "${tavrik_libcrypto}" OUTPUT_VARIABLE tavrik_libcrypto_owner
                ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[^:,]+" tavrik_libcrypto_package "${tavrik_libcrypto_owner}")
if(tavrik_libcrypto_package)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" tavrik_libcrypto_version "${OPENSSL_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${tavrik_libcrypto_package} (>= ${tavrik_libcrypto_version})")
endif()
# get-standard-mibs downloads with one of them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "curl | wget")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish-package.cmake)
set(CPACK_TAVRIK_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_TAVRIK_MAINTAINER "${TAVRIK_PACKAGE_MAINTAINER}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/")

if(NOT (CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND CMAKE_BUILD_TYPE STREQUAL "Release" AND
        NOT TAVRIK_SANITIZE))
  set(package_build ${CMAKE_BINARY_DIR}/package-usr)
  set(package_settings)
  foreach(setting CMAKE_GENERATOR CMAKE_C_COMPILER CMAKE_CXX_COMPILER TAVRIK_STANDARD_MIB_DIRS
                  TAVRIK_WEB_LINE TAVRIK_MAIL_LINE TAVRIK_PACKAGE_MAINTAINER
                  TAVRIK_PACKAGE_REVISION)
    string(APPEND package_settings "  [==[-D${setting}=${${setting}}]==]\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package-usr.cmake CONTENT [[
# Configures and builds the Release build for /usr that the package is made of.
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND "${CMAKE_COMMAND}" -S [==[@CMAKE_SOURCE_DIR@]==] -B [==[@package_build@]==]
                        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
                        -DTAVRIK_TESTS=OFF -DTAVRIK_SANITIZE=OFF
@package_settings@                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build [==[@package_build@]==] --parallel ${jobs}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
]] @ONLY)
  set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/package-usr.cmake")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${package_build};tavrik;ALL;/")
endif()
include(CPack)
