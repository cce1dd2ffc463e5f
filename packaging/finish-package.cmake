# Run by cpack on the staged files before it makes the Debian package.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

# The MIB scan index is written on first use by a run that may write there.
file(GLOB_RECURSE indexes "${root}/*/.index")
if(indexes)
  file(REMOVE ${indexes})
endif()

# gzip -9n: the best compression, no file name or time in the header.
function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
file(GLOB_RECURSE pages "${root}/share/man/*")
foreach(page ${pages})
  if(NOT page MATCHES "[.]gz$")
    compress("${page}")
  endif()
endforeach()

file(COPY "${CPACK_TAVRIK_PACKAGING_DIR}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
string(JOIN "-" version ${CPACK_PACKAGE_VERSION} ${CPACK_DEBIAN_PACKAGE_RELEASE})
configure_file("${CPACK_TAVRIK_PACKAGING_DIR}/changelog.Debian.in" "${doc}/changelog.Debian" @ONLY)
compress("${doc}/changelog.Debian")
