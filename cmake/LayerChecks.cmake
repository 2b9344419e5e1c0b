# The layering, checked on the project's own targets at configure time:
#  - the item tree (polvane_config) holds configuration and state and reaches no wire:
#    it links neither libmodbus nor our Modbus layer;
#  - widgets are for the window: only the targets in polvane/gui, polvane/main and the
#    window's tests and benchmarks link Qt6::Widgets.
# Links are followed through LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES, transitively; a
# violation stops the configure with the target and the path of links that reaches the
# forbidden library. Included at the end of the top-level CMakeLists.txt, once every
# target exists.

# Every target defined in `dir` and below.
function(_polvane_layer_targets dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _polvane_layer_targets("${sub}" below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets `target` links directly, aliases resolved; plain library names and
# generator expressions other than $<LINK_ONLY:...> are left out.
function(_polvane_layer_direct_links target out)
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(items ${target} ${property})
        if(NOT items)
            continue()
        endif()
        foreach(item IN LISTS items)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" item "${item}")
            if(item MATCHES "\\$<" OR NOT TARGET "${item}")
                continue()
            endif()
            get_target_property(aliased "${item}" ALIASED_TARGET)
            if(aliased)
                set(item "${aliased}")
            endif()
            list(APPEND links "${item}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES links)
    set(${out} ${links} PARENT_SCOPE)
endfunction()

# The path of links from `start` to the first of `forbidden` it reaches ("a -> b -> c"),
# or "" when it reaches none of them. Breadth first: the path shown is a shortest one.
function(_polvane_layer_path start forbidden out)
    set(queue "${start}")
    set(seen "${start}")
    set(_from_${start} "")
    while(queue)
        list(POP_FRONT queue node)
        if(NOT node STREQUAL start AND node IN_LIST forbidden)
            set(path "${node}")
            set(step "${node}")
            while(NOT step STREQUAL start)
                set(step "${_from_${step}}")
                set(path "${step} -> ${path}")
            endwhile()
            set(${out} "${path}" PARENT_SCOPE)
            return()
        endif()
        _polvane_layer_direct_links(${node} links)
        foreach(link IN LISTS links)
            if(NOT link IN_LIST seen)
                list(APPEND seen "${link}")
                set(_from_${link} "${node}")
                list(APPEND queue "${link}")
            endif()
        endforeach()
    endwhile()
    set(${out} "" PARENT_SCOPE)
endfunction()

function(polvane_check_layers)
    set(problems)

    if(TARGET polvane_config)
        _polvane_layer_path(polvane_config "PkgConfig::MODBUS;polvane_modbusext;polvane_modbus" path)
        if(path)
            list(APPEND problems "polvane_config (the item tree) reaches the wire: ${path}")
        endif()
    endif()

    # The app layer and the server without a window need no graphics at all.
    foreach(target polvane_app polvane-server)
        if(TARGET ${target})
            _polvane_layer_path(${target} "Qt6::Gui;Qt6::Widgets" path)
            if(path)
                list(APPEND problems "${target} needs no graphics but reaches them: ${path}")
            endif()
        endif()
    endforeach()

    # The window composes and forwards; what grows in it belongs in a class of its own.
    set(window_file "${PROJECT_SOURCE_DIR}/polvane/gui/mainwindow/mainwindow.cpp")
    if(EXISTS "${window_file}")
        # Configured again when the file changes, so that the build keeps the check.
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${window_file}")
        file(READ "${window_file}" window_text)
        string(REGEX MATCHALL "\n" window_newlines "${window_text}")
        list(LENGTH window_newlines window_line_count)
        if(window_line_count GREATER_EQUAL 600)
            list(APPEND problems "polvane/gui/mainwindow/mainwindow.cpp has ${window_line_count} lines (fewer than 600 wanted): move a responsibility into a class of its own")
        endif()
    endif()

    # Where widgets belong: the window's libraries and executable (polvane/gui,
    # polvane/main), and its tests and benchmarks: those in the window's folders and those
    # that link one of the window's libraries themselves.
    _polvane_layer_targets("${PROJECT_SOURCE_DIR}" targets)
    set(window_targets)
    foreach(target IN LISTS targets)
        get_target_property(dir ${target} SOURCE_DIR)
        file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${dir}")
        if(dir MATCHES "^polvane/(gui|main)(/|$)")
            list(APPEND window_targets ${target})
        endif()
    endforeach()
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$"
           OR target IN_LIST window_targets)
            continue()
        endif()
        get_target_property(dir ${target} SOURCE_DIR)
        file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${dir}")
        if(dir MATCHES "^(tests|bench)/")
            if(dir MATCHES "^(tests|bench)/gui")
                continue()
            endif()
            _polvane_layer_direct_links(${target} links)
            set(window FALSE)
            foreach(link IN LISTS links)
                if(link IN_LIST window_targets)
                    set(window TRUE)
                endif()
            endforeach()
            if(window)
                continue()
            endif()
        endif()
        _polvane_layer_path(${target} "Qt6::Widgets" path)
        if(path)
            list(APPEND problems "${target} (${dir}) links widgets outside the window: ${path}")
        endif()
    endforeach()

    if(problems)
        list(JOIN problems "\n  " text)
        message(FATAL_ERROR "Layer check failed:\n  ${text}\n")
    endif()
endfunction()

polvane_check_layers()
