# Version resources (VERSIONINFO) of the Windows binaries: file and product
# version from the project's version (4.4.1.298), company and product names.
# Each binary gets a .rc file of its own, so that other resources of the same
# binary (a message table, say) live in files of their own beside it.
set(VESKIN_RC_COMPANY "Corvane")
set(VESKIN_RC_PRODUCT "Corvane Setup")
string(REPLACE "." "," VESKIN_RC_VERSION_COMMAS "${PROJECT_VERSION}")

# Writes the .rc file of one binary into out_file.
function(veskin_configure_version_resource out_file file_name description file_type)
  set(VESKIN_RC_FILE_NAME ${file_name})
  get_filename_component(VESKIN_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(VESKIN_RC_DESCRIPTION ${description})
  set(VESKIN_RC_FILE_TYPE ${file_type})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${out_file} @ONLY)
endfunction()

# Links the version resource into a target of the Windows build.
function(veskin_add_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type VFT_APP)
    set(suffix .exe)
  else()
    set(file_type VFT_DLL)
    set(suffix .dll)
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(rc ${PROJECT_BINARY_DIR}/resources/${target}_version.rc)
  veskin_configure_version_resource(${rc} ${output_name}${suffix} "${description}" ${file_type})
  target_sources(${target} PRIVATE ${rc})
endfunction()
