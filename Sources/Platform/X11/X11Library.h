// The X libraries, loaded at run time. Nothing here is linked against libxcb or xkbcommon: every function the X11
// layer calls comes from a table filled with dlopen and dlsym when the first window system opens, so a process
// without X libraries loads the module and processes audio. Libraries are opened by versioned soname (runtime
// packages ship no unversioned .so); the names are injectable so tests can make one missing. Handles stay open for
// the life of the process.
//
// Threads: any; the table is filled once under a mutex of its own and read-only afterwards.
#pragma once

#include <string>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace ulm::platform::x11 {

// The set is also the key under which loadApi keeps its tables: equal sets share one table, and a
// difference in a single name loads a new one. An empty name counts as a library that failed to
// open, without a call to dlopen.
struct LibraryNames
{
    // Opened before the others. When it fails, loading stops there, and the other parts stay off
    // even if their libraries are installed.
    std::string xcb = "libxcb.so.1";              // required
    std::string shm = "libxcb-shm.so.0";          // MIT-SHM presents; else put-image
    std::string randr = "libxcb-randr.so.0";      // monitors; else the root window as one screen
    std::string xkb = "libxcb-xkb.so.1";          // keys (all three), else keys only through the host
    std::string xkbcommon = "libxkbcommon.so.0";
    std::string xkbcommonX11 = "libxkbcommon-x11.so.0";

    // Compares name by name, so a field added above joins the lookup in loadApi without further
    // code.
    bool operator==(const LibraryNames&) const = default;
};

// Each list is expanded twice: in Api, where an entry becomes a typed pointer, and in fill, where
// #name becomes the string given to dlsym. An entry must therefore be the exact exported name and
// be declared by a header included above. Listing a function here also makes it required: one
// missing symbol turns core off, and with it the whole table. Keep line comments out of the list,
// since the trailing backslash would carry them on over the entries that follow.
#define ULM_X11_CORE_FUNCTIONS(X)                                                                                    \
    X(xcb_connect)                                                                                                   \
    X(xcb_disconnect)                                                                                                \
    X(xcb_connection_has_error)                                                                                      \
    X(xcb_get_file_descriptor)                                                                                       \
    X(xcb_get_setup)                                                                                                 \
    X(xcb_generate_id)                                                                                               \
    X(xcb_flush)                                                                                                     \
    X(xcb_poll_for_event)                                                                                            \
    X(xcb_poll_for_queued_event)                                                                                     \
    X(xcb_get_extension_data)                                                                                        \
    X(xcb_get_maximum_request_length)                                                                                \
    X(xcb_request_check)                                                                                             \
    X(xcb_discard_reply)                                                                                             \
    X(xcb_create_window)                                                                                             \
    X(xcb_destroy_window)                                                                                            \
    X(xcb_map_window)                                                                                                \
    X(xcb_unmap_window)                                                                                              \
    X(xcb_configure_window)                                                                                          \
    X(xcb_change_property)                                                                                           \
    X(xcb_change_window_attributes)                                                                                  \
    X(xcb_change_window_attributes_checked)                                                                          \
    X(xcb_intern_atom)                                                                                               \
    X(xcb_intern_atom_reply)                                                                                         \
    X(xcb_get_property)                                                                                              \
    X(xcb_get_property_reply)                                                                                        \
    X(xcb_get_geometry)                                                                                              \
    X(xcb_get_geometry_reply)                                                                                        \
    X(xcb_get_window_attributes)                                                                                     \
    X(xcb_get_window_attributes_reply)                                                                               \
    X(xcb_query_tree)                                                                                                \
    X(xcb_query_tree_reply)                                                                                          \
    X(xcb_translate_coordinates)                                                                                     \
    X(xcb_translate_coordinates_reply)                                                                               \
    X(xcb_query_pointer)                                                                                             \
    X(xcb_query_pointer_reply)                                                                                       \
    X(xcb_warp_pointer)                                                                                              \
    X(xcb_set_input_focus)                                                                                           \
    X(xcb_get_input_focus)                                                                                           \
    X(xcb_get_input_focus_reply)                                                                                     \
    X(xcb_grab_pointer)                                                                                              \
    X(xcb_grab_pointer_reply)                                                                                        \
    X(xcb_ungrab_pointer)                                                                                            \
    X(xcb_grab_keyboard)                                                                                             \
    X(xcb_grab_keyboard_reply)                                                                                       \
    X(xcb_ungrab_keyboard)                                                                                           \
    X(xcb_send_event)                                                                                                \
    X(xcb_create_pixmap)                                                                                             \
    X(xcb_free_pixmap)                                                                                               \
    X(xcb_create_cursor)                                                                                             \
    X(xcb_free_cursor)                                                                                               \
    X(xcb_create_gc)                                                                                                 \
    X(xcb_free_gc)                                                                                                   \
    X(xcb_put_image)                                                                                                 \
    X(xcb_get_image)                                                                                                 \
    X(xcb_get_image_reply)                                                                                           \
    X(xcb_get_image_data)                                                                                            \
    X(xcb_get_image_data_length)                                                                                     \
    X(xcb_set_selection_owner)                                                                                       \
    X(xcb_get_selection_owner)                                                                                       \
    X(xcb_get_selection_owner_reply)                                                                                 \
    X(xcb_convert_selection)                                                                                         \
    X(xcb_delete_property)

// A symbol missing here turns off shm alone. The attach is the checked form, so its error can be
// fetched with xcb_request_check from the core list instead of arriving later among the events.
#define ULM_X11_SHM_FUNCTIONS(X)                                                                                     \
    X(xcb_shm_query_version)                                                                                         \
    X(xcb_shm_query_version_reply)                                                                                   \
    X(xcb_shm_attach_checked)                                                                                        \
    X(xcb_shm_detach)                                                                                                \
    X(xcb_shm_put_image)

// xcb_randr_get_monitors came with RandR 1.5, so an older library opens but lacks the symbol, and
// randr goes off as if the library were absent. Accessors and iterators for the reply are library
// functions too: code that needs one must add it here, because nothing is linked.
#define ULM_X11_RANDR_FUNCTIONS(X)                                                                                   \
    X(xcb_randr_query_version)                                                                                       \
    X(xcb_randr_query_version_reply)                                                                                 \
    X(xcb_randr_get_monitors)                                                                                        \
    X(xcb_randr_get_monitors_reply)

// The aux form takes the per-event details as a struct instead of a packed value list.
#define ULM_X11_XKB_FUNCTIONS(X) X(xcb_xkb_select_events_aux)

// Only the context is created from this list; the keymap and the state come from the list below,
// because they are read from the X server. All three are reference counted and are let go with the
// unref functions here. xkb_keysym_to_utf32 gives 0 for a keysym that has no character.
#define ULM_X11_XKBCOMMON_FUNCTIONS(X)                                                                               \
    X(xkb_context_new)                                                                                               \
    X(xkb_context_unref)                                                                                             \
    X(xkb_keymap_unref)                                                                                              \
    X(xkb_state_unref)                                                                                               \
    X(xkb_state_update_mask)                                                                                         \
    X(xkb_state_key_get_one_sym)                                                                                     \
    X(xkb_keysym_to_utf32)

// These join xkbcommon to the xcb connection. The extension must be set up on a connection before
// the other calls are used on it. The device id call returns -1 on failure, so its result needs a
// test before a keymap is asked for.
#define ULM_X11_XKBCOMMON_X11_FUNCTIONS(X)                                                                           \
    X(xkb_x11_setup_xkb_extension)                                                                                   \
    X(xkb_x11_get_core_keyboard_device_id)                                                                           \
    X(xkb_x11_keymap_new_from_device)                                                                                \
    X(xkb_x11_state_new_from_device)

// The functions of the libraries that loaded; a part whose library (or one of its symbols) is missing is off.
struct Api
{
// For xcb_flush this gives: decltype(&::xcb_flush) xcb_flush = nullptr. The leading :: is needed
// because the member bears the function's own name; with it the type comes from the header's
// declaration, and calls through the table are checked like direct ones.
#define ULM_X11_MEMBER(name) decltype(&::name) name = nullptr;
    // The lists share one struct, so a name may stand in only one of them; a second entry would
    // declare the member twice. Test the part's flag rather than a pointer before a call:
    // resolving goes on after a missing symbol, so a part that is off can still have some of its
    // pointers set.
    ULM_X11_CORE_FUNCTIONS(ULM_X11_MEMBER)
    ULM_X11_SHM_FUNCTIONS(ULM_X11_MEMBER)
    ULM_X11_RANDR_FUNCTIONS(ULM_X11_MEMBER)
    ULM_X11_XKB_FUNCTIONS(ULM_X11_MEMBER)
    ULM_X11_XKBCOMMON_FUNCTIONS(ULM_X11_MEMBER)
    ULM_X11_XKBCOMMON_X11_FUNCTIONS(ULM_X11_MEMBER)
#undef ULM_X11_MEMBER
    xcb_extension_t* shmId = nullptr;
    // A data symbol, not a function, so it is resolved by hand next to its list. It must be the
    // library's own object, since libxcb identifies an extension by it when xcb_get_extension_data
    // is called.
    xcb_extension_t* randrId = nullptr;
    // Resolved from the xcb-xkb library and counted with its function: without this symbol keys is
    // off too.
    xcb_extension_t* xkbId = nullptr;

    // True only when libxcb opened and every symbol of the core list was found. While it is false,
    // the other flags and the pointers of the other parts keep their initial values.
    bool core = false;
    // Says that the client library loaded, not that the server offers the extension or can share
    // memory with this process. X11Shared keeps a flag of its own for whether presents use it.
    bool shm = false;
    // Like shm, this covers the library only; what the connected server supports has to be asked
    // through the version query.
    bool randr = false;
    // Needs the xkb, xkbcommon and xkbcommonX11 libraries together. If only the last one is
    // missing, the pointers of the first two are filled, yet keys stays false.
    bool keys = false;
    // Why core is off (dlopen's or dlsym's message); what else failed, for one log line each.
    std::string coreError;
    // Empty when shm is on, but also when core failed, because loading ended before this library
    // was tried. Read the flag, not the text, to learn whether the part works.
    std::string shmError;
    // Holds the first failure only: if two symbols are missing, the one listed earlier is named
    // and the later one is not.
    std::string randrError;
    // Taken from the first of the three libraries that failed, in the order xkb, xkbcommon,
    // xkbcommonX11. With both xkb and xkbcommon missing it names just xkb, so the second failure
    // shows only once the first is cured.
    std::string keysError;
};

// The table for these names, loaded on the first call and kept for the process; any thread.
const Api& loadApi(const LibraryNames& names = {});

} // namespace ulm::platform::x11
