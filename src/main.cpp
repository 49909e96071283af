/*
 * Entry point: passes the arguments after the program name, the standard streams and the desktop
 * shell's hooks to the runner. An escaping exception prints its message and exits with 1.
 */
#include "app/Main.hpp"
#include "app/ShellPort.hpp"
#include "ui/DesktopShell.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        const duzuruz::InterfaceHooks interface = duzuruz::ui::DesktopShell::hooks();
        return duzuruz::DuzuruzOzirMain::run(arguments, std::cout, std::cerr, &interface);
    } catch (const std::exception& e) {
        std::cerr << "DuzuruzOzir: " << e.what() << '\n';
        return 1;
    }
}
