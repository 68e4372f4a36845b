// Qt keeps its screens and platform plug-in until the process ends; the leak check of the
// AddressSanitizer build looks at what is left besides.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libqoffscreen.so\nleak:libqxcb.so\n";
}
