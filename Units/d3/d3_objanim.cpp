// d3_objanim
