// The ThreadSanitizer build's options and suppressions, built in so that they hold for every
// run of the program, the test listing included.
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1 second_deadlock_stack=1";
}

// Libraries not built with the sanitizer: their own locks and threads are unseen.
// - glibc serialises its time-zone state with a lock of its own;
// - Qt (image plug-ins, the logger, the X event reader), the session bus and glib.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:tzset_internal\n"
           "race:libQt5Core.so\n"
           "race:libQt5Gui.so\n"
           "race:libQt5Widgets.so\n"
           "race:libQt5XcbQpa.so\n"
           "race:libQt5DBus.so\n"
           "race:libxcb.so\n"
           "race:libdbus-1.so\n"
           "race:libglib-2.0.so\n"
           "called_from_lib:libdbus-1.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libQt5DBus.so\n";
}
