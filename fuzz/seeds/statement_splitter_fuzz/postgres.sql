SELECT $$a;b$$; COPY t FROM STDIN;
1	2
\.
\set x 1
SELECT E'\';'; /* a /* b */ ; */ SELECT (1;2);