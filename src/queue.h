// A first-in first-out list of strings: the directories still to be walked.
#pragma once
