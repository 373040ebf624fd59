# A license chapter whose list of copyrights starts at a page's top.
project = 'Sample Manual'
author = 'A. Writer'
copyright = '2020, A. Writer'
release = '1.0'
today = '1 January 2020'
latex_documents = [('index', 'sample.tex', 'Sample Manual', 'A. Writer', 'manual')]
