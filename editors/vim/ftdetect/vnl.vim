" Descriptions of vnl programs.
autocmd BufRead,BufNewFile *.vnl setfiletype vnl
