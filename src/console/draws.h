// Numbers drawn from the command line, without the dialogue.
#pragma once
