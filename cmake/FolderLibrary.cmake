include(${CMAKE_CURRENT_LIST_DIR}/Folders.cmake)

# ferrova_folder_library(SOURCE...): the library ferrova_<folder> of the
# calling src/<folder>/. Its include path holds its own headers and, through
# the libraries it links, those of the folders it may use, and nothing else:
# an include of any other folder's header fails to compile. Each folder is
# reached through a link of its own below the build tree, so the path never
# names src/ itself.
function(ferrova_folder_library)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(NOT folder IN_LIST FERROVA_FOLDERS)
    message(FATAL_ERROR "src/${folder} is not in cmake/Folders.cmake")
  endif()
  set(target ferrova_${folder})
  add_library(${target} STATIC ${ARGN})
  set(include_root "${PROJECT_BINARY_DIR}/folder-include/${folder}")
  file(MAKE_DIRECTORY "${include_root}")
  if(NOT EXISTS "${include_root}/${folder}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${include_root}/${folder}"
         SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${include_root}")
  target_link_libraries(${target} PUBLIC ferrova_common)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
  set_property(GLOBAL APPEND PROPERTY FERROVA_FOLDER_TARGETS ${target})
endfunction()

# Once every folder has made its library: each links the libraries of the
# folders it may use. The headers of a folder's public interface name those
# folders, so the links are public.
function(ferrova_link_folder_libraries)
  foreach(folder IN LISTS FERROVA_FOLDERS)
    if(NOT TARGET ferrova_${folder})
      continue()
    endif()
    foreach(used IN LISTS FERROVA_USES_${folder})
      if(TARGET ferrova_${used})
        target_link_libraries(ferrova_${folder} PUBLIC ferrova_${used})
      endif()
    endforeach()
  endforeach()
endfunction()
