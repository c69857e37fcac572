# zemb_missing_link_files(<out-var> <target>...)
#
# Sets <out-var> to the files that the imported <target>s and everything in
# their link interfaces name but that are not on disk. A package's CMake
# config can name another package's library without depending on it:
# Debian's Open CASCADE targets list TBB's libtbb.so, which only libtbb-dev
# installs. Configure then passes and the build stops at the link with
# "missing and no known rule to make it"; tests/occt_check and bench/occt
# ask first so that they can be left out with a word on why.
function(zemb_missing_link_files out)
  set(queue ${ARGN})
  set(seen "")
  set(missing "")
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item IN_LIST seen OR item MATCHES "^(\\$<|-)")
      continue()
    endif()
    list(APPEND seen "${item}")
    if(TARGET "${item}")
      get_target_property(imported "${item}" IMPORTED)
      if(NOT imported)
        continue()
      endif()
      get_target_property(type "${item}" TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(configs "${item}" IMPORTED_CONFIGURATIONS)
        set(properties IMPORTED_LOCATION)
        foreach(config IN LISTS configs)
          list(APPEND properties IMPORTED_LOCATION_${config})
        endforeach()
        foreach(property IN LISTS properties)
          get_target_property(location "${item}" ${property})
          if(location AND NOT EXISTS "${location}")
            list(APPEND missing "${location}")
          endif()
        endforeach()
      endif()
      get_target_property(links "${item}" INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND queue ${links})
      endif()
    elseif(IS_ABSOLUTE "${item}" AND NOT EXISTS "${item}")
      list(APPEND missing "${item}")
    endif()
  endwhile()
  list(REMOVE_DUPLICATES missing)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# zemb_missing_link_text(<out-var> <target>...)
#
# Sets <out-var> to "" when every file the <target>s link is there, else to
# the missing files joined by ", " with "missing" and, where TBB is among
# them, the Debian package that installs it: the words of the warnings of
# the Open CASCADE checks and of asmrep-mesh.
function(zemb_missing_link_text out)
  zemb_missing_link_files(missing ${ARGN})
  set(text "")
  if(missing)
    set(hint "")
    if(missing MATCHES "tbb")
      set(hint " (Debian: libtbb-dev)")
    endif()
    list(JOIN missing ", " text)
    set(text "${text} missing${hint}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
