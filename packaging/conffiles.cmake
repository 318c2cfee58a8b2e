# Run by cpack once the components are staged: every file a package puts in
# /etc is a conffile, so dpkg keeps the administrator's edits on upgrade and
# removal. Debian packages list them in the control file "conffiles"; CPack
# does not, and an empty list is a lintian warning, so only packages with
# files in /etc get one, beside the maintainer scripts a package may have.
# Variables set here reach the DEB generator.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    set(staging ${CPACK_TEMPORARY_DIRECTORY}/${component})
    file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/etc/*)
    if(etc_files)
        list(TRANSFORM etc_files PREPEND /)
        list(SORT etc_files)
        list(JOIN etc_files "\n" listing)
        set(conffiles ${CPACK_PACKAGE_DIRECTORY}/control/${component}/conffiles)
        file(WRITE ${conffiles} "${listing}\n")
        string(TOUPPER ${component} upper)
        list(APPEND CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${conffiles})
    endif()
endforeach()
