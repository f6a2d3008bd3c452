// d3_animmesh
