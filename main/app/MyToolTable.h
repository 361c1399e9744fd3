// The table of tools: a row per tool, in the order the run reads their arguments and creates
// them. The command line reading, the run and the usage text are loops over it, so that a new
// tool is a new row and its own files.
#pragma once

class CMyArgumentReader;
class CRukToolSelection;
struct SMyRunContext;

struct SMyToolRow {
    // The option looked for anywhere in argument A ("/mr"); null for the TCP client, which an A
    // that does not start with '/' selects.
    const char* m_Option;
    // Reads the tool's arguments into the selection; found is where the option stands in A (A
    // itself for the TCP client).
    void (*m_Read)(CMyArgumentReader& reader, const char* found, CRukToolSelection& selection);
    // Whether the selection asks for the tool.
    bool (*m_Selected)(const CRukToolSelection& selection);
    // Creates the tool of the selection.
    void (*m_Create)(const SMyRunContext& run, const CRukToolSelection& selection);
    // Whether the run's guard reports a socket error of the creation and goes on with the next
    // tool. Without it the creation guards itself, or its failure ends the run.
    bool m_Guarded;
    // Where its line stands among the six usage lines (1 to 6); 0 for a tool that the list of
    // further tools and options names.
    int m_UsagePlace;
    // Its usage line without the line end, with %s for the program name.
    const char* m_Usage;
};

// The tools, in the order the run reads their arguments and creates them.
extern const SMyToolRow kMyTools[];
extern const int kMyToolCount;
