/*
 * Keeps a nesting count per thread, so withholding on one thread leaves other threads alone.
 */
#include "base/GuiQuestionsWithheld.h"

namespace {

thread_local int withheldDepth = 0;

}  // namespace

GuiQuestionsWithheld::GuiQuestionsWithheld()
{
    ++withheldDepth;
}

GuiQuestionsWithheld::~GuiQuestionsWithheld()
{
    --withheldDepth;
}

bool GuiQuestionsWithheld::active()
{
    return withheldDepth > 0;
}
