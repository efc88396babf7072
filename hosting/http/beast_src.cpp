// Beast's compiled parts, built once for the whole module instead of in
// every source that includes Beast.
#include <boost/beast/src.hpp>
