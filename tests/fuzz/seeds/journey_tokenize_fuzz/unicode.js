a b c��日x² /* 
 */ // z
