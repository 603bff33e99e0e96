-- The two tables and the vocabulary of wildcard searches, made only where they are missing.
CREATE TABLE IF NOT EXISTS `words` ( `id` int(10) unsigned NOT NULL auto_increment,`word` varchar(45) NOT NULL default '', `page` int(10) unsigned NOT NULL default '0', `count` int(10) unsigned NOT NULL default '0',  PRIMARY KEY  (`id`,`page`),  KEY `WordIndex` (`word`)) ENGINE=InnoDB DEFAULT CHARSET=latin1;
CREATE TABLE IF NOT EXISTS `pages` (`id` int(10) unsigned NOT NULL auto_increment,  `name` varchar(200) NOT NULL default '',  `url` varchar(200) NOT NULL default '',  `filecontents` longtext NOT NULL,  `referers` longtext NOT NULL,  PRIMARY KEY  (`id`),  KEY `URL` (`url`)) ENGINE=InnoDB DEFAULT CHARSET=latin1;
CREATE TABLE IF NOT EXISTS `vocabulary` (`word` varchar(45) NOT NULL, `reversed` varchar(45) NOT NULL, PRIMARY KEY (`word`), KEY `ReversedIndex` (`reversed`)) ENGINE=InnoDB DEFAULT CHARSET=latin1;
-- A vocabulary made beside words stored before it gets their words; a vocabulary that holds any is left as it is.
INSERT IGNORE INTO `vocabulary` (`word`, `reversed`) SELECT `word`, REVERSE(`word`) FROM `words` WHERE NOT EXISTS (SELECT 1 FROM `vocabulary`);
-- The validators of each page's last fetch, for re-crawls; without it they fetch every page in full.
CREATE TABLE IF NOT EXISTS `validators` (`url` varchar(200) NOT NULL default '',  `lastmodified` varbinary(1024) NOT NULL default '',  `etag` varbinary(1024) NOT NULL default '',  `fetched` bigint NOT NULL default '0',  `address` varbinary(2048) NOT NULL default '',  PRIMARY KEY  (`url`)) ENGINE=InnoDB DEFAULT CHARSET=latin1;
-- With excerpts = yes the pages' readable texts are kept beside them; make this table too:
-- CREATE TABLE IF NOT EXISTS `pagetexts` (`page` int(10) unsigned NOT NULL,  `text` mediumtext NOT NULL,  PRIMARY KEY  (`page`)) ENGINE=InnoDB DEFAULT CHARSET=latin1;
-- With phrase_positions = yes the places of every word on every page are kept too, from which phrases are found without reading the pages' text; make this table too. A table made beside pages stored before it is not used until Clear Database empties it: only one made beside no page is marked complete (the row of page 0).
-- CREATE TABLE IF NOT EXISTS `positions` (`word` varchar(45) NOT NULL, `page` int(10) unsigned NOT NULL, `places` longblob NOT NULL, PRIMARY KEY (`word`,`page`)) ENGINE=InnoDB DEFAULT CHARSET=latin1;
-- INSERT IGNORE INTO `positions` (`word`, `page`, `places`) SELECT '', 0, '' FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM `pages`) AND NOT EXISTS (SELECT 1 FROM `positions`);
