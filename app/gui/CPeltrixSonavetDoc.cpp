/*
 * Supplies the run-time class information through which wxWidgets can create the document and its
 * view by class.
 */
#include "app/gui/CPeltrixSonavetDoc.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPeltrixSonavetDoc, wxDocument);
wxIMPLEMENT_DYNAMIC_CLASS(CPeltrixSonavetView, wxView);
