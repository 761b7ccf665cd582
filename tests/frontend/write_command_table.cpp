// Writes the application's command table (names, where each runs, argument
// keys and types) as JSON to the file named by its one argument. Run by the
// build, so that the page's tests check the typed command map against the
// table that is actually routed.
#include <fstream>
#include <iostream>

#include "app/command_table.h"
#include "lib/command_description.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_command_table OUTPUT.json\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << tavimor::describe_commands(tavimor::command_table()).dump(2) << '\n';
    out.close();
    if (!out) {
        std::cerr << "write_command_table: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
