# The DOM under XMLParser: the system's COM component on Windows, pugixml
# elsewhere, behind expat's well-formedness verdict (the system's shared
# libexpat, Debian libexpat1-dev). Exactly one backend is compiled into
# veskin_core.
if(WIN32)
  file(GLOB xml_backend_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/msxml/*.cpp)
  target_sources(veskin_core PRIVATE ${xml_backend_sources})
  target_link_libraries(veskin_core PUBLIC ole32 oleaut32 uuid)
else()
  file(GLOB xml_backend_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pugixml/*.cpp)
  target_sources(veskin_core PRIVATE ${xml_backend_sources})
  find_package(pugixml REQUIRED)
  if(TARGET pugixml::pugixml)
    target_link_libraries(veskin_core PRIVATE pugixml::pugixml)
  else()
    target_link_libraries(veskin_core PRIVATE pugixml)
  endif()
  find_package(EXPAT REQUIRED)
  target_link_libraries(veskin_core PRIVATE EXPAT::EXPAT)
endif()
