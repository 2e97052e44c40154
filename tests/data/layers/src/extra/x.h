// In a folder the table does not know.
#pragma once
