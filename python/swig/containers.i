// Lists of matrices, as taken by the model constructors.
#ifndef ZELVANE_SWIG_CONTAINERS_I
#define ZELVANE_SWIG_CONTAINERS_I

%include "std_string.i"
%include "std_vector.i"

%template(sparseMatrixVector) std::vector<sparseMatrix*>;

#endif
