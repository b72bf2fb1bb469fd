# Run by cpack after it has installed into its staging folder: the files that
# only the Debian package holds, not a plain install.
if(CPACK_GENERATOR STREQUAL "DEB")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/pellarin COPYONLY)
endif()
